// The editor's folder sidebar, folder alerts and pack import and export over the real coordinator,
// its meme library and community service, with the file choosers scripted.
#include "MemeSidebarFixture.h"

#include "memes/MemeLibraryError.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ToggleSwitch.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

namespace wobblefen::test {
namespace {

MemeManifestEntry entry(const QString& file, QStringList tags = {}) {
    return {file, std::move(tags), {}, {}};
}

TEST_F(MemeSidebarTest, TheColumnListsOwnFoldersThenPacks) {
    folder(memes(), {entry("a.png", {"amused"})});
    folder(memes("Cats"), {});
    open();
    EXPECT_EQ(editor->sidebar()->width(), 210);
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "cats"}));
    auto* hint = editor->findChild<QLabel*>("noPacksHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "No packs yet — Browse… to subscribe.");
    EXPECT_TRUE(row("my-memes")->isSelected());

    // "Browse…" opens whatever browser the editor is given; it reloads when that closes.
    int browsers = 0;
    editor->setCommunityBrowserFactory([&](QWidget* parent) {
        ++browsers;
        auto* browser = new QDialog(parent);
        browser->setObjectName("browser");
        return browser;
    });
    QTest::mouseClick(editor->findChild<QAbstractButton*>("browseCommunityButton"), Qt::LeftButton);
    EXPECT_EQ(browsers, 1);

    // A pack subscribed meanwhile: once the browser closes the hint goes and the pack is listed last.
    folder(memes("Community/Pack"), {entry("p.png", {"sad"})});
    runTask(coordinator->memeOperations().reloadMemeLibrary());
    editor->findChild<QDialog*>("browser")->close();
    settle();
    QTest::qWait(20);
    settle();
    EXPECT_EQ(editor->findChild<QLabel*>("noPacksHint"), nullptr);
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "cats", "community/pack"}));

    // A click on a row selects it.
    QTest::mouseClick(row("cats"), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->selectedFolderID(), "cats");
    EXPECT_TRUE(row("cats")->isSelected());
    EXPECT_FALSE(row("my-memes")->isSelected());
}

TEST_F(MemeSidebarTest, RowsOfferWhatTheirKindOfFolderAllows) {
    folder(memes(), {});
    folder(memes("Cats"), {});
    folder(memes("Community/Pack"), {entry("p.png", {"sad"})});
    open({"Pack"});
    auto texts = [](MemeFolderRow* r) {
        QMenu menu;
        QStringList list;
        for (QAction* a : r->buildMenu(menu))
            list << a->text();
        return list;
    };
    EXPECT_EQ(texts(row("my-memes")), QStringList{"Submit Folder to Community…"});
    EXPECT_EQ(texts(row("cats")),
              (QStringList{"Rename folder…", "Submit Folder to Community…", "Delete folder…"}));
    EXPECT_EQ(texts(row("community/pack")), QStringList{"Unsubscribe"});
    EXPECT_TRUE(row("my-memes")->acceptDrops());
    EXPECT_TRUE(row("cats")->acceptDrops());
    EXPECT_FALSE(row("community/pack")->acceptDrops());
    EXPECT_EQ(row("community/pack")->symbolName(), "cloud");

    // "Submit Folder to Community…" hands that folder to the submission sheet.
    QStringList submitted;
    editor->setSubmissionFactory([&](QWidget*, const MemeFolder& f, auto) {
        submitted << f.id;
        return nullptr;
    });
    trigger(row("cats"), "submitFolderAction");
    EXPECT_EQ(submitted, QStringList{"cats"});

    // Unsubscribing the selected pack asks nothing, removes it and falls back to My Memes.
    editor->setSelectedFolderID("community/pack");
    settle();
    trigger(row("community/pack"), "unsubscribeAction");
    EXPECT_EQ(editor->findChild<MemeFolderDialog*>(), nullptr);
    waitForOperations();
    EXPECT_EQ(editor->status(), "Unsubscribed from Pack.");
    EXPECT_FALSE(QFileInfo::exists(memes("Community/Pack")));
    EXPECT_TRUE(coordinator->memeCommunity().subscribedFolderNames().isEmpty());
    EXPECT_EQ(editor->selectedFolderID(), "my-memes");
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "cats"}));
    EXPECT_EQ(coordinator->memeLibrarySummary(), library().summaryLine());
}

TEST_F(MemeSidebarTest, CreatingAndRenamingPassTheNameAsTyped) {
    folder(memes(), {});
    folder(memes("Dogs"), {entry("d.png")});
    open();

    editor->sidebar()->showNewFolderDialog();
    MemeFolderDialog* dialog = editor->sidebar()->newFolderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "New folder");
    EXPECT_EQ(dialog->message(),
              "A folder keeps a meme set apart — drop images onto its sections to fill it.");
    EXPECT_EQ(dialog->field()->placeholderText(), "Folder name");
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    type(dialog, "   ");
    EXPECT_FALSE(dialog->confirmButton()->isEnabled()) << "a blank name cannot be submitted";
    type(dialog, " Cats ");
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    waitForOperations();
    EXPECT_EQ(editor->sidebar()->newFolderDialog(), nullptr);
    EXPECT_EQ(editor->status(), "Created  Cats .");
    EXPECT_EQ(editor->selectedFolderID(), "cats");
    EXPECT_EQ(folderNamed("cats").name, " Cats ");

    // Opened again, the field is empty.
    editor->sidebar()->showNewFolderDialog();
    EXPECT_EQ(editor->sidebar()->newFolderDialog()->field()->text(), "");
    QTest::mouseClick(editor->sidebar()->newFolderDialog()->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->sidebar()->newFolderDialog(), nullptr);

    // Renaming a folder that is not selected selects it under its new id.
    trigger(row("dogs"), "renameFolderAction");
    MemeFolderDialog* rename = editor->sidebar()->renameDialog();
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->title(), "Rename folder");
    EXPECT_EQ(rename->field()->text(), "Dogs");
    ASSERT_TRUE(editor->sidebar()->renameTarget());
    type(rename, "");
    EXPECT_FALSE(rename->confirmButton()->isEnabled());
    type(rename, "Good Dogs");
    QTest::mouseClick(rename->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(editor->sidebar()->renameTarget()) << "closing the alert drops its target";
    waitForOperations();
    EXPECT_EQ(editor->status(), "Renamed to Good Dogs.");
    EXPECT_EQ(editor->selectedFolderID(), "good-dogs");
    EXPECT_TRUE(row("good-dogs")->isSelected());
    EXPECT_EQ(editor->entries().size(), 1);
}

TEST_F(MemeSidebarTest, NamesTheLibraryRefusesShowItsReason) {
    folder(memes(), {});
    folder(memes("Cats"), {});
    open();
    auto invalid = [](const QString& name) {
        return MemeLibraryError::invalidFolderName(*MemeLibrary::invalidFolderNameReason(name)).description();
    };
    const struct {
        QString name;
        QString status;
    } cases[] = {
        {"a/b", invalid("a/b")},
        {".hidden", invalid(".hidden")},
        {"community", invalid("community")},
        {"My Memes", invalid("My Memes")},
        {"CATS", MemeLibraryError::folderExists("CATS").description()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        editor->sidebar()->showNewFolderDialog();
        type(editor->sidebar()->newFolderDialog(), c.name);
        QTest::mouseClick(editor->sidebar()->newFolderDialog()->confirmButton(), Qt::LeftButton);
        waitForOperations();
        EXPECT_EQ(editor->status(), c.status);
        EXPECT_EQ(editor->selectedFolderID(), "my-memes");
    }
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "cats"}));
}

TEST_F(MemeSidebarTest, DeletingAsksWithNameAndCountAndFallsBackToMyMemes) {
    folder(memes(), {});
    folder(memes("Cats"), {entry("a.png"), entry("b.png")});
    folder(memes("Dogs"), {entry("d.png")});
    open();
    editor->setSelectedFolderID("cats");
    settle();

    // Cancel drops the target; the next delete shows its own folder.
    trigger(row("dogs"), "deleteFolderAction");
    ASSERT_NE(editor->sidebar()->deleteDialog(), nullptr);
    EXPECT_EQ(editor->sidebar()->deleteDialog()->title(), "Delete \"Dogs\"?");
    QTest::mouseClick(editor->sidebar()->deleteDialog()->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(editor->sidebar()->deleteTarget());
    EXPECT_TRUE(QFileInfo::exists(memes("Dogs")));

    trigger(row("cats"), "deleteFolderAction");
    MemeFolderDialog* dialog = editor->sidebar()->deleteDialog();
    EXPECT_EQ(dialog->title(), "Delete \"Cats\"?");
    EXPECT_EQ(dialog->message(), "Its 2 memes are deleted with it. This can't be undone.");
    EXPECT_EQ(dialog->confirmButton()->text(), "Delete");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    waitForOperations();
    EXPECT_EQ(editor->status(), "Deleted Cats.");
    EXPECT_FALSE(QFileInfo::exists(memes("Cats")));
    EXPECT_EQ(editor->selectedFolderID(), "my-memes");
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "dogs"}));
}

TEST_F(MemeSidebarTest, TheSwitchGoesThroughTheLibraryAndARefusalShowsItsError) {
    folder(memes(), {});
    folder(memes("Cats"), {entry("a.png", {"sad"})});
    folder(memes("Dogs"), {});
    open();
    QTest::mouseClick(row("cats")->enabledSwitch(), Qt::LeftButton);
    waitForOperations();
    EXPECT_EQ(editor->status(), "") << "success says nothing";
    EXPECT_FALSE(folderNamed("cats").enabled);
    EXPECT_FALSE(row("cats")->enabledSwitch()->isOn());
    EXPECT_EQ(row("cats")->drawnOpacity(), 0.5);

    // The folder went away behind the editor's back: the library's error, and the rows as they are.
    QDir(memes("Dogs")).removeRecursively();
    QTest::mouseClick(row("dogs")->enabledSwitch(), Qt::LeftButton);
    waitForOperations();
    EXPECT_EQ(editor->status(), MemeLibraryError::folderNotFound("dogs").description());
    EXPECT_EQ(rowIDs(), (QStringList{"my-memes", "cats"}));
    EXPECT_FALSE(row("cats")->enabledSwitch()->isOn());
}

TEST_F(MemeSidebarTest, CancelledChoosersChangeNothing) {
    folder(memes(), {entry("a.png", {"amused"})});
    open();
    QSignalSpy finished(editor.get(), &MemeLibraryEditorView::operationFinished);
    QTest::mouseClick(editor->findChild<QAbstractButton*>("importPackButton"), Qt::LeftButton);
    QTest::mouseClick(editor->findChild<QAbstractButton*>("exportPackButton"), Qt::LeftButton);
    settle();
    ASSERT_EQ(dialogs->requests.size(), 2);
    EXPECT_FALSE(dialogs->requests[0].save);
    EXPECT_EQ(dialogs->requests[0].nameFilter, "Meme packs (*.zip)");
    EXPECT_TRUE(dialogs->requests[1].save);
    EXPECT_EQ(dialogs->requests[1].proposedName, "meme-pack.zip");
    EXPECT_EQ(dialogs->requests[1].nameFilter, "Meme packs (*.zip)");
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(editor->status(), "");
}

TEST_F(MemeSidebarTest, AnImportReloadsBeforeItReports) {
    // A pack made by another library's export.
    folder(path("other"), {entry("one.png", {"amused"}), entry("two.png", {"sad", "default"})});
    MemeLibrary other(path("other"), std::nullopt);
    runTask(other.reload());
    runTask(other.exportPack(path("pack.zip")));

    folder(memes(), {});
    open();
    int entriesWhenReported = -1;
    int countWhenReported = -1;
    QObject::connect(editor.get(), &MemeLibraryEditorView::statusChanged, editor.get(), [&] {
        entriesWhenReported = int(editor->entries().size());
        countWhenReported = folderNamed("my-memes").entryCount;
    });
    dialogs->answer = path("pack.zip");
    editor->importPack();
    waitForOperations();
    EXPECT_EQ(editor->status(), "Added 2.");
    EXPECT_EQ(entriesWhenReported, 2);
    EXPECT_EQ(countWhenReported, 2);
    EXPECT_EQ(row("my-memes")->countText(), "2 memes");
    EXPECT_EQ(coordinator->memeLibrarySummary(), library().summaryLine());
}

TEST_F(MemeSidebarTest, AHostileArchiveFailsAndNothingOutsideTheMemesFolderChanges) {
    folder(memes(), {entry("a.png", {"amused"})});
    folder(memes("Cats"), {entry("c.png")});
    putFile(path("drop/zip-slip.zip"), memeFixtureBytes("zip-slip.zip"));
    open();
    const QList<MemeFolder> folders = editor->folders();
    const QList<MemeManifestEntry> entries = editor->entries();
    const auto before = snapshot(m_dir.path());

    dialogs->answer = path("drop/zip-slip.zip");
    editor->importPack();
    waitForOperations();
    EXPECT_EQ(editor->status(), "Import failed: " + MemeLibraryError::archiveFailed("archive").description());
    EXPECT_EQ(editor->folders(), folders);
    EXPECT_EQ(editor->entries(), entries);
    EXPECT_EQ(snapshot(m_dir.path()), before);
    EXPECT_FALSE(QFileInfo::exists(path("escape.png")));
    EXPECT_FALSE(QFileInfo::exists(path("drop/escape.png")));
}

TEST_F(MemeSidebarTest, AnExportGoesWhereTheChooserSaysAndTheLibraryDecides) {
    folder(memes(), {});
    open();
    const struct {
        const char* label;
        QString destination;
        bool written;
    } cases[] = {
        {"empty My Memes", path("out/any name.zip"), true},
        {"a folder that is not there", path("no such folder/pack.zip"), false},
    };
    QDir().mkpath(path("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dialogs->answer = c.destination;
        editor->exportPack();
        waitForOperations();
        if (c.written) {
            EXPECT_EQ(editor->status(), "Pack exported — share it anywhere.");
            EXPECT_TRUE(QFileInfo(c.destination).isFile());
        } else {
            EXPECT_TRUE(editor->status().startsWith("Export failed: ")) << editor->status().toStdString();
            EXPECT_FALSE(QFileInfo::exists(c.destination));
        }
    }
}

} // namespace
} // namespace wobblefen::test
