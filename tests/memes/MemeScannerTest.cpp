#include "memes/MemeScanner.h"
#include "memes/MemeNames.h"

#include "memes/MemeTestFiles.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QStringList names(const QList<MemeManifestEntry>& entries) {
    QStringList result;
    for (const MemeManifestEntry& e : entries)
        result << e.file;
    return result;
}

QString nfd(const QString& text) {
    return text.normalized(QString::NormalizationForm_D);
}

} // namespace

TEST(MemeScannerTest, SlugsKeepLettersMarksAndDigitsOfAnyScript) {
    const struct {
        QString name;
        QString slug;
    } cases[] = {
        {"Reaction Pics!!", "reaction-pics"},
        {"Café 2", "café-2"},
        {nfd("Café 2"), "café-2"}, // typed decomposed: the same id
        {"---", ""},
        {"!!!", ""},
        {"", ""},
        {"  My   Memes  ", "my-memes"},
        {"日本 ミーム", "日本-ミーム"},
        {"ŞAHİN", QString("şahi\u0307n")}, // full lower-casing keeps the dot of İ as a mark
        {"Ⅻ½", "ⅻ½"},                      // letter numbers and other numbers count as digits
        {"a_b.c", "a-b-c"},
        {"😀 x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(MemeScanner::slugifiedFolderID(c.name), c.slug);
    }

    QSet<QString> used{"my-memes"};
    EXPECT_EQ(MemeScanner::uniqueFolderID("cats", used), "cats");
    EXPECT_EQ(MemeScanner::uniqueFolderID("cats", used), "cats-2");
    EXPECT_EQ(MemeScanner::uniqueFolderID("cats", used), "cats-3");
    EXPECT_EQ(MemeScanner::uniqueFolderID("my-memes", used), "my-memes-2");
    EXPECT_TRUE(used.contains("cats-3"));
}

TEST(MemeScannerTest, NamesSortByCodePointAfterNormalising) {
    QStringList list{"apple", "Zebra", "\U0001F600", "\uFF21", nfd("é"), "e", "E"};
    std::stable_sort(list.begin(), list.end(), &MemeNames::less);
    EXPECT_EQ(list, (QStringList{"E", "Zebra", "apple", "e", nfd("é"), "\uFF21", "\U0001F600"}));
    EXPECT_TRUE(MemeNames::equal(nfd("café"), "café"));
    EXPECT_FALSE(MemeNames::equal("Café", "café"));
}

TEST(MemeScannerTest, DiscoveryFindsOneLevelOfFoldersAndThePacks) {
    QTemporaryDir dir;
    const QString root = dir.filePath("memes");
    for (const char* folder : {"Cats", "cats!", "My Memes", "!!!", "Community Stuff", "Cats/Nested",
                               ".hidden", "__MACOSX", "community/Dogs", "community/???", "community/Cats"})
        QDir().mkpath(root + '/' + folder);
    putFile(root + "/not-a-folder", "x");
    QDir().mkpath(dir.filePath("elsewhere/Linked"));
    QFile::link(dir.filePath("elsewhere/Linked"), root + "/Linked");
    QFile::link(dir.filePath("elsewhere"), root + "/community/Linked Pack");

    const LogCapture log;
    const FolderDiscovery found = MemeScanner::discoverFolders(root);
    ASSERT_EQ(found.communityContainer, root + "/community");
    QStringList seen;
    for (const DiscoveredFolder& f : found.folders)
        seen << QString("%1|%2|%3").arg(f.id, f.name, f.isCommunity ? "pack" : "user");
    EXPECT_EQ(seen, (QStringList{
                        "cats|Cats|user",
                        "community-stuff|Community Stuff|user",
                        "my-memes-2|My Memes|user",
                        "cats-2|cats!|user",
                        "community/cats|Cats|pack",
                        "community/dogs|Dogs|pack",
                    }));
    EXPECT_EQ(found.folders.first().directory, root + "/Cats");
    EXPECT_EQ(log.lines(), (QStringList{
                               "rurez: meme library: ignoring folder with unusable name !!!",
                               "rurez: meme library: ignoring community folder with unusable name ???",
                           }));

    // Hidden entries never show up; the file system's order is kept.
    putFile(root + "/Cats/.DS_Store", "x");
    putFile(root + "/Cats/._cat.gif", "x");
    putFile(root + "/Cats/cat.gif", "x");
    QDir().mkpath(root + "/Cats/__MACOSX");
    QStringList listed;
    for (const DirectoryEntry& e : MemeScanner::visibleContents(root + "/Cats"))
        listed << e.name + (e.isDirectory ? "/" : "");
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Nested/", "cat.gif"}));
    EXPECT_THROW(MemeScanner::visibleContents(root + "/missing"), Error);
    EXPECT_TRUE(MemeScanner::subdirectories(root + "/missing").isEmpty());
}

TEST(MemeScannerTest, FolderEntriesAreTheManifestThenTheImagesItDoesNotList) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Cats");
    const QString cafe = "café.png";
    putFile(folder + "/memes.json", R"({"memes": [
        {"file": "b.png", "emotions": ["smug"]},
        {"file": "gone.gif", "emotions": ["sad"]},
        {"file": ")" + cafe.toUtf8() + R"(", "emotions": ["amused"]}
    ]})");
    for (const QString& image :
         {QString("b.png"), QString("B.png"), QString("a_cat-2.png"), nfd(cafe), QString("Zed.png")})
        putFile(folder + '/' + image, pngBytes());
    putFile(folder + "/notes.txt", "not an image");
    putFile(folder + "/.hidden.png", pngBytes());
    QDir().mkpath(folder + "/inner.png");

    QStringList problems;
    const FolderState state{"cats", "Cats", false, true, folder, {}};
    const QList<MemeManifestEntry> entries = MemeScanner::readEntries(state, problems);
    EXPECT_TRUE(problems.isEmpty());
    // The decomposed café.png is the manifest's; B.png differs from b.png in case only.
    EXPECT_EQ(names(entries), (QStringList{"b.png", "gone.gif", cafe, "B.png", "Zed.png", "a_cat-2.png"}));
    EXPECT_EQ(entries.at(5), (MemeManifestEntry{"a_cat-2.png", {}, std::nullopt, "A cat 2"}));

    // A broken manifest hides no image: they all come back untagged.
    putFile(folder + "/memes.json", R"({"memes": [{"file": "b.png"}]})");
    const QList<MemeManifestEntry> untagged = MemeScanner::readEntries(state, problems);
    EXPECT_EQ(names(untagged), (QStringList{"B.png", "Zed.png", "a_cat-2.png", "b.png", nfd(cafe)}));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().startsWith("Cats/memes.json: unreadable manifest ("))
        << problems.first().toStdString();
    EXPECT_TRUE(problems.first().endsWith(")"));

    // No manifest at all is no problem; one that is a folder is.
    problems.clear();
    QFile::remove(folder + "/memes.json");
    EXPECT_FALSE(MemeScanner::readManifest(folder + "/memes.json", std::nullopt, problems));
    EXPECT_TRUE(problems.isEmpty());
    QDir().mkpath(folder + "/memes.json");
    EXPECT_FALSE(MemeScanner::readManifest(folder + "/memes.json", std::nullopt, problems));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().startsWith("memes.json: unreadable manifest ("));
}

TEST(MemeScannerTest, TheRootFoldersOwnTextFilesAreNotProbedAsImages) {
    // Probing a file that no image reader claims by its name loads every image plugin.
    const auto pluginsLoaded = [] {
        QFile maps("/proc/self/maps");
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("imageformats/");
    };
    if (pluginsLoaded())
        GTEST_SKIP() << "an earlier test in this process loaded the image plugins";
    QTemporaryDir dir;
    putFile(dir.filePath("README.txt"), "How to curate your memes");
    putFile(dir.filePath("folders.json"), R"({"folders": {}, "community": {}})");

    QStringList problems;
    const FolderState root{"my-memes", "My Memes", false, true, dir.path(), {}};
    EXPECT_TRUE(MemeScanner::readEntries(root, problems).isEmpty());
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_FALSE(pluginsLoaded());
}

TEST(MemeScannerTest, ValidationGivesOneProblemTextPerRejectedEntry) {
    QTemporaryDir temp;
    QDir dir(temp.filePath("Cats"));
    putFile(dir.filePath("ok.png"), pngBytes());
    putFile(dir.filePath("text.gif"), "no image here");
    putFile(temp.filePath("outside.png"), pngBytes());
    const std::optional<QString> cats = QString("Cats");
    const struct {
        MemeManifestEntry entry;
        std::optional<QString> context;
        QString problem;
    } cases[] = {
        {{"ok.png", {}, {}, {}}, {}, "ok.png: no known emotion tag"},
        {{"ok.png", {"happy"}, {}, {}}, {}, "ok.png: no known emotion tag (got: happy)"},
        {{"ok.png", {"Amused", " amused", "x"}, {}, {}},
         cats,
         "Cats/ok.png: no known emotion tag (got: Amused,  amused, x)"},
        {{"ok.png", {"amused"}, 0.0, {}}, {}, "ok.png: weight must be positive"},
        {{"ok.png", {"amused"}, -1.0, {}}, cats, "Cats/ok.png: weight must be positive"},
        {{"gone.png", {"amused"}, {}, {}}, {}, "gone.png: missing or undecodable image"},
        {{"text.gif", {"sleeping"}, {}, {}}, cats, "Cats/text.gif: missing or undecodable image"},
        // Manifests come from packs and backups: no entry reaches outside its folder.
        {{"../outside.png", {"amused"}, {}, {}}, {}, "../outside.png: unusable file name"},
        {{"", {"amused"}, {}, {}}, cats, "Cats/: unusable file name"},
        {{".", {"amused"}, {}, {}}, {}, ".: unusable file name"},
        {{"..", {"amused"}, {}, {}}, {}, "..: unusable file name"},
        {{"sub/ok.png", {"amused"}, {}, {}}, {}, "sub/ok.png: unusable file name"},
        {{"..\\ok.png", {"amused"}, {}, {}}, {}, "..\\ok.png: unusable file name"},
        {{QString("ok.png") + QChar(0) + "x", {"amused"}, {}, {}},
         {},
         QString("ok.png") + QChar(0) + "x: unusable file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem.toStdString());
        const ValidationResult result = MemeScanner::validate(c.entry, dir.path(), "cats", c.context);
        EXPECT_TRUE(dir.exists("ok.png"));
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.problem(), c.problem);
    }
}

TEST(MemeScannerTest, ValidEntriesBecomeMemes) {
    QTemporaryDir dir;
    putFile(dir.filePath("ok.png"), pngBytes(QSize(7, 5)));
    const LogCapture log;

    const ValidationResult both = MemeScanner::validate(
        {"ok.png", {"amused", "default", "amused"}, 2.5, "Okay"}, dir.path(), "cats", QString("Cats"));
    ASSERT_TRUE(both.isSuccess());
    const Meme& meme = both.meme();
    EXPECT_EQ(meme.id, "ok.png");
    EXPECT_EQ(meme.name, "Okay");
    EXPECT_EQ(meme.emotions, QSet<MemeEmotion>{MemeEmotion::amused});
    EXPECT_EQ(meme.mascotSlots, QSet<MemeMascotSlot>{MemeMascotSlot::default_});
    EXPECT_EQ(meme.weight, 2.5);
    EXPECT_EQ(meme.folderID, "cats");
    EXPECT_EQ(meme.animation.frames().first().size(), QSize(7, 5));
    EXPECT_TRUE(log.lines().isEmpty());

    // Unknown tags beside a known one are logged and do not reject the entry; a slot alone is a
    // meme without emotions.
    const ValidationResult happy =
        MemeScanner::validate({"ok.png", {"happy", "amused", "glad"}, {}, {}}, dir.path(), std::nullopt, {});
    ASSERT_TRUE(happy.isSuccess());
    EXPECT_EQ(happy.meme().name, "ok.png");
    EXPECT_EQ(happy.meme().weight, 1);
    EXPECT_EQ(happy.meme().folderID, std::nullopt);
    EXPECT_EQ(log.lines(),
              QStringList{"rurez: meme library: ok.png: ignoring unknown emotion tag(s): happy, glad"});

    const ValidationResult slot =
        MemeScanner::validate({"ok.png", {"sleeping"}, {}, {}}, dir.path(), "my-memes", {});
    ASSERT_TRUE(slot.isSuccess());
    EXPECT_TRUE(slot.meme().emotions.isEmpty());
    EXPECT_EQ(slot.meme().mascotSlots, QSet<MemeMascotSlot>{MemeMascotSlot::sleeping});
}

TEST(MemeScannerTest, UntaggedImagesGetADisplayNameFromTheFileName) {
    const struct {
        QString file;
        QString name;
    } cases[] = {
        {"cat_dance-final.gif", "Cat dance final"},
        {"IMG_0001.PNG", "IMG 0001"},
        {"---.gif", "---.gif"},
        {"archive.tar.gz", "Archive tar"},
        {"ßig.png", "SSig"},
        {"plain", "Plain"},
        {"__a__b__.png", "A b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(MemeScanner::displayName(c.file), c.name);
    }
}
