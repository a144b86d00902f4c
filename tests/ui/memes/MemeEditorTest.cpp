// The meme library editor over the real library: sections, cards, meme operations and drops.
#include "MemeEditorFixture.h"

#include "ui/memes/MemeCard.h"
#include "ui/memes/MemeDrag.h"
#include "ui/memes/MemeFolderRow.h"

#include "support/ShownAsWritten.h"

#include "memes/MemeLibraryError.h"

#include <QAbstractButton>
#include <QImageReader>
#include <QMenu>
#include <QToolButton>
#include <QUrl>

namespace wobblefen::test {
namespace {

MemeManifestEntry entry(const QString& file, QStringList tags) {
    return {file, std::move(tags), {}, {}};
}

TEST_F(MemeEditorTest, SortsTheSelectedFolderIntoSlotsInboxAndEmotions) {
    folder(memes(), {entry("both.png", {"amused", "default"}), entry("words.png", {"funny", "cats"}),
                     entry("bare.png", {})});
    folder(memes("Cats"), {entry("cat.png", {"sad"})});
    folder(memes("Community/Pack"), {entry("p.png", {"amused"})});
    putFile(memes("folders.json"), R"({"folders":{"cats":{"enabled":false}}})");
    open();

    ASSERT_EQ(editor->selectedFolderID(), "my-memes");
    QStringList order;
    for (MemeSectionView* s : editor->sections())
        order << s->config().title;
    EXPECT_EQ(order,
              (QStringList{"Default", "Sleeping", "Inbox", "Amused", "Celebrating", "Frustrated", "Confused",
                           "Skeptical", "Offended", "Shocked", "Sympathetic", "Sad", "Smug", "Devoted"}));
    EXPECT_EQ(files("default"), QStringList{"both.png"});
    EXPECT_EQ(files("amused"), QStringList{"both.png"});
    EXPECT_EQ(files("inbox"), (QStringList{"words.png", "bare.png"}));
    EXPECT_EQ(section("sleeping")->headerText(),
              "— shown when the rurez dozes off — optional, same one-slot rule");
    EXPECT_EQ(section("amused")->headerText(), "1");
    EXPECT_TRUE(editor->findChild<QAbstractButton*>("submitFolderButton")->isVisible());
    // A switched-off folder is still somewhere to move to; packs never are.
    ASSERT_FALSE(editor->folders().at(1).enabled);
    ASSERT_EQ(editor->moveTargets().size(), 1);
    EXPECT_EQ(editor->moveTargets().first().id, "cats");

    // A pack: read-only everywhere.
    editor->setSelectedFolderID("community/pack");
    settle();
    EXPECT_EQ(files("amused"), QStringList{"p.png"});
    for (MemeSectionView* s : editor->sections()) {
        EXPECT_TRUE(s->config().readOnly);
        EXPECT_FALSE(s->acceptDrops());
        EXPECT_FALSE(s->config().onMove);
        if (s->config().entries.isEmpty())
            EXPECT_EQ(s->headerText(), "— read-only");
    }
    MemeCard* card = section("amused")->cards().first();
    EXPECT_EQ(card->cornerButton(), nullptr);
    QMenu menu;
    EXPECT_TRUE(card->buildMenu(menu).isEmpty());
    EXPECT_EQ(card->dragPayload(), nullptr);
    EXPECT_FALSE(editor->findChild<QAbstractButton*>("submitFolderButton")->isVisible());
    QTest::mouseClick(editor->findChild<QAbstractButton*>("openFolderButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toLocalFile(), memes("Community/Pack"));

    // Selecting A then B before A's entries arrive shows B's.
    editor->setSelectedFolderID("cats");
    editor->setSelectedFolderID("my-memes");
    settle();
    EXPECT_EQ(editor->entries().size(), 3);
    EXPECT_EQ(files("sad"), QStringList{});

    // A folder that went away falls back to My Memes on the next reload.
    editor->setSelectedFolderID("cats");
    settle();
    runTask(ops->deleteMemeFolder("cats"));
    runTask(editor->reload());
    EXPECT_EQ(editor->selectedFolderID(), "my-memes");
}

TEST_F(MemeEditorTest, CardsShowThumbnailsOrTheWarningAndOfferTheirActions) {
    folder(memes(), {entry("ok.png", {"amused"}), entry("inbox.png", {})});
    putFile(memes("memes.json"),
            manifestJson({entry("ok.png", {"amused"}), entry("inbox.png", {}), entry("gone.png", {"amused"}),
                          entry("../inbox.png", {"amused"})}));
    open();
    QList<MemeCard*> cards = section("amused")->cards();
    ASSERT_EQ(cards.size(), 3);
    // A card reads its picture the first time it is drawn.
    for (MemeCard* card : cards)
        card->grab();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(cards.begin(), cards.end(), [](MemeCard* c) { return c->thumbnailLoaded(); });
    }));
    EXPECT_FALSE(cards[0]->showsWarning());
    EXPECT_TRUE(cards[1]->showsWarning()) << "a missing file";
    EXPECT_TRUE(cards[2]->showsWarning()) << "a name outside the folder is never read";

    // The drag carries the file name only, under the card type alone.
    std::unique_ptr<QMimeData> payload(cards[0]->dragPayload());
    EXPECT_EQ(payload->formats(), QStringList{MemeDrag::type});
    EXPECT_EQ(payload->data(MemeDrag::type), "ok.png");

    // Emotion sections remove the tag; the Inbox deletes.
    QAbstractButton* remove = cards[0]->cornerButton();
    EXPECT_EQ(remove->toolTip(), "Remove from this section");
    remove->click();
    waitForOperations();
    EXPECT_EQ(files("amused"), (QStringList{"gone.png", "../inbox.png"}));
    EXPECT_EQ(files("inbox"), (QStringList{"ok.png", "inbox.png"}));
    EXPECT_EQ(editor->status(), "");

    QAbstractButton* trash = section("inbox")->cards().at(1)->cornerButton();
    EXPECT_EQ(trash->toolTip(), "Delete meme");
    trash->click();
    waitForOperations();
    EXPECT_EQ(editor->status(), "Deleted inbox.png.");
    EXPECT_FALSE(QFile::exists(memes("inbox.png")));
}

TEST_F(MemeEditorTest, RemovingASlotKeepsTheEmotionAndMovesReportTheLibrary) {
    folder(memes(), {entry("both.png", {"amused", "default"}), entry("solo.png", {"sleeping"})});
    folder(memes("Cats"), {});
    open();
    editor->removeTag("both.png", "default");
    waitForOperations();
    EXPECT_EQ(files("default"), QStringList{});
    EXPECT_EQ(files("amused"), QStringList{"both.png"});
    editor->removeTag("solo.png", "sleeping");
    waitForOperations();
    EXPECT_EQ(files("inbox"), QStringList{"solo.png"});
    EXPECT_EQ(editor->status(), "");

    // The card's menu moves it to another folder.
    QMenu menu;
    section("amused")->cards().first()->buildMenu(menu);
    auto* moveTo = menu.findChild<QAction*>("moveTo:cats");
    ASSERT_NE(moveTo, nullptr);
    moveTo->trigger();
    waitForOperations();
    EXPECT_EQ(editor->status(), "Moved both.png.");
    EXPECT_EQ(files("amused"), QStringList{});
    EXPECT_TRUE(QFile::exists(memes("Cats/both.png")));

    runTask(editor->moveMeme("both.png", "cats"));
    EXPECT_EQ(editor->status(), MemeLibraryError::memeNotFound("both.png").description());
}

TEST_F(MemeEditorTest, DroppedFilesAndImagesImportWithTheSectionsTag) {
    folder(memes(), {entry("old.png", {"default"})});
    open();

    // A PNG file on Amused.
    QMimeData pngFile;
    pngFile.setUrls({QUrl::fromLocalFile(source("wide.png", memeFixtureBytes("wide.png")))});
    drop(section("amused"), pngFile);
    waitForOperations();
    EXPECT_EQ(editor->status(), "Added 1.");
    EXPECT_EQ(files("amused"), QStringList{"wide.png"});

    // A GIF as a file stays a GIF.
    QMimeData gifFile;
    gifFile.setUrls({QUrl::fromLocalFile(source("wave.gif", memeFixtureBytes("delays.gif")))});
    drop(section("sad"), gifFile);
    waitForOperations();
    EXPECT_EQ(files("sad"), QStringList{"wave.gif"});

    // The same GIF as data (out of a browser) arrives as a still PNG through a temporary file
    // that is gone afterwards; a file URL beside data is imported once, from the file.
    QMimeData gifData;
    gifData.setData("image/gif", memeFixtureBytes("delays.gif"));
    gifData.setUrls({QUrl("https://example.com/wave.gif")});
    drop(section("smug"), gifData);
    waitForOperations();
    ASSERT_EQ(files("smug").size(), 1);
    const QString stored = files("smug").first();
    EXPECT_TRUE(stored.startsWith("dropped-meme-") && stored.endsWith(".png")) << stored.toStdString();
    EXPECT_EQ(QImageReader(memes(stored)).format(), "png");
    QDirIterator leftovers(path("tmp"), {"dropped-meme-*"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(leftovers.hasNext());

    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(source("twice.png", memeFixtureBytes("wide.png")))});
    both.setData("image/png", memeFixtureBytes("wide.png"));
    drop(section("shocked"), both);
    waitForOperations();
    EXPECT_EQ(files("shocked"), QStringList{"twice.png"});

    // A WebP file on Default becomes the new default.
    QMimeData webp;
    webp.setUrls({QUrl::fromLocalFile(source("wave.webp", memeFixtureBytes("wave.webp")))});
    drop(section("default"), webp);
    waitForOperations();
    EXPECT_EQ(editor->status(), "Added 1; wave.webp is the new default mascot.");
    EXPECT_EQ(files("default"), QStringList{"wave.webp"});

    // A file the library rejects leaves the slot alone.
    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(source("notes.txt", "plain words"))});
    drop(section("default"), bad);
    waitForOperations();
    EXPECT_EQ(editor->status(), "couldn't use 1: notes.txt.");
    EXPECT_EQ(files("default"), QStringList{"wave.webp"});

    // Undecodable data, or a picture too big to allocate, changes nothing, status included.
    QMimeData junk;
    junk.setData("image/png", "not an image");
    drop(section("amused"), junk);
    QMimeData huge;
    huge.setData("image/png", memeFixtureBytes("huge.png"));
    drop(section("amused"), huge);
    settle();
    QTest::qWait(50);
    EXPECT_EQ(editor->status(), "couldn't use 1: notes.txt.");
}

TEST_F(MemeEditorTest, APackSelectedSendsDropsOnFolderRowsAndImportsToMyMemes) {
    folder(memes(), {});
    folder(memes("Cats"), {entry("cat.png", {"amused"})});
    folder(memes("Community/Pack"), {entry("p.png", {"amused"})});
    open();
    editor->setSelectedFolderID("community/pack");
    settle();
    QMimeData ignored;
    ignored.setUrls({QUrl::fromLocalFile(source("x.png"))});
    drop(section("amused"), ignored);
    settle();
    EXPECT_EQ(lib->folderEntries("my-memes").size(), 0) << "a pack's sections take no drops";

    // Image data dropped on a folder row goes into that folder, untagged by the drop.
    const MemeFolder cats = editor->folders().at(1);
    ASSERT_EQ(cats.id, "cats");
    editor->handleSidebarDrop({MemeDropItem{MemeDropItem::Kind::image, {}, pngBytes(), {}}}, cats);
    waitForOperations();
    EXPECT_EQ(lib->folderEntries("cats").size(), 2);

    // The card type carries a file name: names that reach outside the folder are ignored.
    editor->setSelectedFolderID("cats");
    settle();
    const MemeFolder mine = editor->folders().at(0);
    for (const QByteArray& payload : {QByteArray(), QByteArray("../cat.png"), QByteArray("a/b.png"),
                                      QByteArray("a\\b.png"), QByteArray("..")})
        editor->handleSidebarDrop({MemeDropItem{MemeDropItem::Kind::card, {}, payload, {}}}, mine);
    settle();
    QTest::qWait(30);
    EXPECT_EQ(editor->status(), "Added 1.") << "no move was tried";
    editor->handleSidebarDrop({MemeDropItem{MemeDropItem::Kind::card, {}, "nope.png", {}}}, mine);
    waitForOperations();
    EXPECT_EQ(editor->status(), MemeLibraryError::memeNotFound("nope.png").description());
    editor->handleSidebarDrop({MemeDropItem{MemeDropItem::Kind::card, {}, "cat.png", {}}}, mine);
    waitForOperations();
    EXPECT_EQ(editor->status(), "Moved cat.png.");
    EXPECT_EQ(lib->folderEntries("my-memes").first().file, "cat.png");
}

TEST_F(MemeEditorTest, AnImportedImageKeepsItsSlotInTheFolderItWentInto) {
    folder(memes(), {});
    folder(memes("Cats"), {entry("cat.png", {"default"})});
    open();
    QCoro::Task<void> import = editor->importImageData(pngBytes(), QStringLiteral("default"), std::nullopt);
    // The selection moves on while the import is under way.
    editor->setSelectedFolderID("cats");
    runTask(std::move(import));
    const QList<MemeManifestEntry> mine = lib->folderEntries("my-memes");
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first().emotions, QStringList{"default"});
    EXPECT_EQ(lib->folderEntries("cats").first().emotions, QStringList{}) << "the slot has one holder";
}

// Names come from packs, downloads and other computers: every place the editor shows one shows it
// as written, markup and all (a file or folder name cannot hold "/", a manifest's name can).
TEST_F(MemeEditorTest, OutsideNamesShowAsWritten) {
    const QString slashless = QStringLiteral("<h1>x<h1><a href=\"#top\">");
    MemeManifestEntry named = entry("named.png", {"amused"});
    named.name = outsideMarkup();
    folder(memes(), {named});
    folder(memes(slashless), {});
    putFile(memes(slashless + QStringLiteral("/") + slashless + QStringLiteral(".png")), pngBytes());
    open();
    MemeFolderRow row(MemeFolder{"x", outsideMarkup(), false, true, "/tmp/x", 0, 0}, false, {});
    const auto card = [this](const char* tag) -> QWidget* {
        const QList<MemeCard*> cards = section(tag)->cards();
        return cards.isEmpty() ? nullptr : cards.first();
    };

    const struct {
        const char* path;
        QString selected; // the folder the editor shows
        std::function<QWidget*()> view;
        QString text;
    } paths[] = {
        {"a folder's name in its row", "my-memes", [&] { return &row; }, outsideMarkup()},
        {"a folder's name in the editor's list", "my-memes", [&] { return editor.get(); }, slashless},
        {"a meme's name from its file on its card", MemeLibrary::slugifiedFolderID(slashless),
         [&] { return card("inbox"); }, MemeLibrary::displayName(slashless + QStringLiteral(".png"))},
        {"a meme's name from its manifest on its card", "my-memes", [&] { return card("amused"); },
         outsideMarkup()},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        editor->setSelectedFolderID(p.selected);
        settle();
        QWidget* view = p.view();
        ASSERT_TRUE(view);
        const ShownPlaces places = placesShowing(view, p.text);
        EXPECT_FALSE(places.asWritten.isEmpty()) << view->toolTip().toStdString();
        EXPECT_EQ(places.garbled, QStringList());
    }
}

TEST(MemeEditorStatusLine, JoinsItsParts) {
    using R = MemeLibrary::ImportResult;
    const struct {
        R result;
        std::optional<MemeMascotSlot> slot;
        QString line;
    } cases[] = {
        {{}, std::nullopt, "Nothing imported."},
        {{}, MemeMascotSlot::default_, "Nothing imported."},
        {{{"a.png"}, {}}, std::nullopt, "Added 1."},
        {{{"a.png", "b.gif"}, {"x.txt", "y"}}, std::nullopt, "Added 2; couldn't use 2: x.txt, y."},
        {{{}, {"x.txt"}}, MemeMascotSlot::sleeping, "couldn't use 1: x.txt."},
        {{{"a.png", "b.png"}, {}}, MemeMascotSlot::sleeping, "Added 2; b.png is the new sleeping mascot."},
        {{{"a.png"}, {"z"}},
         MemeMascotSlot::default_,
         "Added 1; couldn't use 1: z; a.png is the new default mascot."},
        // A pack may list any number of names of any length: a few stand for all.
        {{{}, {"a", "b", "c", "d", "e"}}, std::nullopt, "couldn't use 5: a, b, c, d, e."},
        {{{"x.png"}, {"a", "b", "c", "d", "e", "f", "g"}},
         std::nullopt,
         "Added 1; couldn't use 7: a, b, c, d, e and 2 more."},
        {{{}, {QString(60, u'n'), QString(61, u'l') + "ong"}},
         std::nullopt,
         "couldn't use 2: " + QString(60, u'n') + ", " + QString(59, u'l') + u'\u2026' + "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemeLibraryEditorView::statusLine(c.result, c.slot), c.line);

    // 200,000 names make a line of a few dozen characters.
    MemeLibrary::ImportResult huge;
    for (int i = 0; i < 200'000; ++i)
        huge.failed << QStringLiteral("missing-file-number-%1.png").arg(i);
    const QString line = MemeLibraryEditorView::statusLine(huge, std::nullopt);
    EXPECT_TRUE(line.endsWith(" and 199995 more.")) << line.toStdString();
    EXPECT_LT(line.size(), 250);
}

TEST(MemeDropItems, FollowTheFormatOrder) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl("https://example.com/b.png"),
                   QUrl::fromLocalFile("/tmp/c.gif")});
    files.setData("image/png", "png");
    files.setData(MemeDrag::type, "card.png");
    QList<MemeDropItem> items = MemeDropItem::fromMimeData(files);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].path, "/tmp/a.png");
    EXPECT_EQ(items[1].path, "/tmp/c.gif");
    EXPECT_EQ(items[2].kind, MemeDropItem::Kind::card);

    QMimeData images;
    images.setData("image/x-bmp", "bmp");
    images.setData("image/webp", "webp");
    images.setData("image/gif", "gif");
    items = MemeDropItem::fromMimeData(images);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].data, "gif");

    QMimeData decoded;
    decoded.setImageData(QImage(3, 3, QImage::Format_RGB32));
    EXPECT_TRUE(MemeDropItem::offersFileOrImage(decoded));
    EXPECT_FALSE(pngDataForDrop(MemeDropItem::fromMimeData(decoded).first()).isEmpty());

    QMimeData card;
    card.setData(MemeDrag::type, "card.png");
    EXPECT_FALSE(MemeDropItem::offersFileOrImage(card)) << "sections do not take cards";
}

} // namespace
} // namespace wobblefen::test
