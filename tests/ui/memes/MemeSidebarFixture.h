#pragma once

#include "coordinator/VovCoordinator.h"
#include "memes/MemeEditFixture.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FakeFileDialogs.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "ui/memes/MemeFolderDialog.h"
#include "ui/memes/MemeFolderRow.h"
#include "ui/memes/MemeLibraryEditorView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace wobblefen::test {

// The real coordinator over a temp data folder (its memes folder is memes()), with its meme
// library and community service, and an editor over its meme operations whose file choosers
// answer as scripted.
class MemeSidebarTest : public MemeEditTest {
protected:
    // `subscribed`: the community packs the service knows the user subscribed to (their folders
    // are made by the test).
    void open(const QStringList& subscribed = {}) {
        if (!subscribed.isEmpty()) {
            QJsonObject state;
            state.insert("subscribedFolders", QJsonArray::fromStringList(subscribed));
            putFile(path("community.json"), QJsonDocument(state).toJson());
        }
        VovCoordinatorDependencies dependencies;
        dependencies.clock = std::make_shared<FakeClock>();
        dependencies.scheduler = std::make_shared<FakeScheduler>();
        dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
        dependencies.calendar = std::make_shared<FakeCalendarProvider>();
        coordinator = std::make_unique<VovCoordinator>(m_dir.path(), dependencies);
        runTask(coordinator->memeOperations().reloadMemeLibrary());
        editor = std::make_unique<MemeLibraryEditorView>(coordinator->memeOperations());
        editor->setFileDialogs(dialogs);
        editor->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
    }
    void waitForOperations(int count = 1) {
        QSignalSpy spy(editor.get(), &MemeLibraryEditorView::operationFinished);
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= count; }, 5000)) << "operation never ended";
        settle();
    }

    MemeLibrary& library() { return coordinator->memeLibrary(); }
    MemeFolder folderNamed(const QString& id) const {
        for (const MemeFolder& f : editor->folders())
            if (f.id == id)
                return f;
        ADD_FAILURE() << "no folder " << id.toStdString();
        return {};
    }
    MemeFolderRow* row(const QString& id) const {
        for (MemeFolderRow* r : editor->sidebar()->folderRows())
            if (r->folder().id == id)
                return r;
        return nullptr;
    }
    QStringList rowIDs() const {
        QStringList ids;
        for (MemeFolderRow* r : editor->sidebar()->folderRows())
            ids << r->folder().id;
        return ids;
    }
    // Triggers a row's context-menu item by its object name.
    void trigger(MemeFolderRow* r, const char* action) {
        QMenu menu;
        r->buildMenu(menu);
        QAction* found = menu.findChild<QAction*>(action);
        ASSERT_NE(found, nullptr) << action;
        found->trigger();
    }
    static void type(MemeFolderDialog* dialog, const QString& text) {
        dialog->field()->clear();
        QTest::keyClicks(dialog->field(), text);
    }

    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    std::unique_ptr<VovCoordinator> coordinator;
    std::unique_ptr<MemeLibraryEditorView> editor;
};

} // namespace wobblefen::test
