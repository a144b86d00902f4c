#pragma once

#include "memes/MemeEditFixture.h"
#include "memes/MemeOperations.h"
#include "ui/memes/MemeLibraryEditorView.h"
#include "ui/memes/MemeSectionView.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace wobblefen::test {

// A memes folder with a library, the meme operations over it and an editor shown offscreen.
class MemeEditorTest : public MemeEditTest {
protected:
    void open() {
        lib = library();
        ops = std::make_unique<MemeOperations>(*lib, nullptr, MemeOperations::SessionTokenSource{});
        QObject::connect(ops.get(), &MemeOperations::summaryPublished,
                         [this](const QString& line) { summaries << line; });
        editor = std::make_unique<MemeLibraryEditorView>(*ops);
        editor->setUrlOpener([this](const QUrl& url) { opened << url; });
        editor->show();
        settle();
    }
    // Lets the loads and operations started so far finish.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
    }
    // Waits until `count` more operations have ended.
    void waitForOperations(int count = 1) {
        QSignalSpy spy(editor.get(), &MemeLibraryEditorView::operationFinished);
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= count; }, 5000)) << "operation never ended";
        settle();
    }

    MemeSectionView* section(const QString& tag) const {
        for (MemeSectionView* s : editor->sections())
            if ((s->config().tag ? *s->config().tag : QStringLiteral("inbox")) == tag)
                return s;
        return nullptr;
    }
    QStringList files(const QString& tag) const {
        QStringList list;
        for (const MemeManifestEntry& e : section(tag)->config().entries)
            list << e.file;
        return list;
    }

    // Drops the data on a section through its real drop handler.
    static void drop(QWidget* target, QMimeData& mime) {
        const QPointF at(target->width() / 2.0, target->height() - 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    std::unique_ptr<MemeLibrary> lib;
    std::unique_ptr<MemeOperations> ops;
    std::unique_ptr<MemeLibraryEditorView> editor;
    QStringList summaries;
    QList<QUrl> opened;
};

} // namespace wobblefen::test
