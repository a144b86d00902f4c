#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryLoad.h"
#include "memes/MemeManifest.h"

#include "memes/MemeTestFiles.h"
#include "support/FakeRandomSource.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QByteArray manifestJson(const QList<MemeManifestEntry>& entries) {
    return encodeJsonDocument(MemeManifest{entries}.toJson());
}

QStringList ids(const QList<Meme>& memes) {
    QStringList result;
    for (const Meme& meme : memes)
        result << meme.id + '@' + meme.folderID.value_or("starter");
    return result;
}

// A memes folder and a starter folder in a temporary place.
class MemeLibraryTest : public ::testing::Test {
protected:
    QString memes(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.filePath("memes") : m_dir.filePath("memes/" + relative);
    }
    QString starter(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.filePath("starter") : m_dir.filePath("starter/" + relative);
    }

    // Images named in `tagged` get `tag` in the folder's manifest; `untagged` ones are only on disk.
    void folder(const QString& directory, const QStringList& tagged, const QStringList& untagged = {},
                const QString& tag = "amused") const {
        QList<MemeManifestEntry> entries;
        for (const QString& file : tagged) {
            entries.append({file, {tag}, std::nullopt, std::nullopt});
            putFile(directory + '/' + file, pngBytes());
        }
        for (const QString& file : untagged)
            putFile(directory + '/' + file, pngBytes());
        putFile(directory + "/memes.json", manifestJson(entries));
    }

    std::unique_ptr<MemeLibrary> library(bool withStarter = false) const {
        return std::make_unique<MemeLibrary>(memes(), withStarter ? std::optional(starter()) : std::nullopt);
    }

    // Sets every date below the data folder a minute back, so that the next change always moves a
    // date, however soon it follows.
    void ageFiles() const {
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ::utimensat(AT_FDCWD, QFile::encodeName(it.next()).constData(), times, AT_SYMLINK_NOFOLLOW);
        ::utimensat(AT_FDCWD, QFile::encodeName(m_dir.path()).constData(), times, 0);
    }

    // Every file below the data folder with its content.
    QMap<QString, QByteArray> snapshot() const {
        QMap<QString, QByteArray> files;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, QFileInfo(path).isFile() ? readFile(path) : QByteArray("<dir>"));
        }
        return files;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MemeLibraryTest, SeedingWritesTheEmptyManifestAndTheGuideOnlyWhenMissing) {
    library();
    EXPECT_EQ(readFile(memes("memes.json")), "{\"memes\": []}");
    EXPECT_EQ(readFile(memes("README.txt")), MemeLibrary::curationReadme().toUtf8());
    EXPECT_EQ(QFileInfo(memes("memes.json")).permissions() & 0x0077, 0);

    putFile(memes("memes.json"), "mine");
    putFile(memes("README.txt"), "edited");
    library();
    EXPECT_EQ(readFile(memes("memes.json")), "mine");
    EXPECT_EQ(readFile(memes("README.txt")), "edited");

    QFile::remove(memes("README.txt"));
    library();
    EXPECT_EQ(readFile(memes("README.txt")), MemeLibrary::curationReadme().toUtf8());
}

TEST_F(MemeLibraryTest, TheStatusLineAndPickBeforeAndAfterLoading) {
    const auto lib = library();
    FakeRandomSource random;
    EXPECT_EQ(lib->summaryLine(), "…");
    EXPECT_FALSE(lib->hasLoaded());
    EXPECT_FALSE(lib->pick(MemeEmotion::amused, std::nullopt, random));

    runTask(lib->reload());
    EXPECT_TRUE(lib->hasLoaded());
    EXPECT_EQ(lib->summaryLine(), "empty — add memes to get started");
    EXPECT_TRUE(lib->isEmpty());

    // Three tagged images and two the manifest does not list.
    folder(memes(), {"a.png", "b.png", "c.png"}, {"d.png", "e_f.png"});
    const LogCapture log;
    runTask(lib->reload());
    EXPECT_EQ(lib->summaryLine(), "3 memes · 2 skipped");
    EXPECT_EQ(lib->count(), 3);
    EXPECT_EQ(lib->skippedCount(), 2);
    EXPECT_EQ(lib->issues(), (QStringList{"d.png: no known emotion tag", "e_f.png: no known emotion tag"}));
    EXPECT_EQ(log.lines(), (QStringList{"rurez: meme library: skipped d.png: no known emotion tag",
                                        "rurez: meme library: skipped e_f.png: no known emotion tag"}));
    ASSERT_EQ(lib->userEntries().size(), 5);
    EXPECT_EQ(lib->userEntries().at(4), (MemeManifestEntry{"e_f.png", {}, std::nullopt, "E f"}));

    folder(memes(), {"a.png"});
    for (const QString& file : {"b.png", "c.png", "d.png", "e_f.png"})
        QFile::remove(memes(file));
    runTask(lib->reload());
    EXPECT_EQ(lib->summaryLine(), "1 memes");

    putFile(memes("memes.json"), manifestJson({{"gone.png", {"sad"}, {}, {}}}));
    QFile::remove(memes("a.png"));
    runTask(lib->reload());
    EXPECT_EQ(lib->summaryLine(), "0 memes · 1 skipped");
}

TEST_F(MemeLibraryTest, OneMemePerFileNameWithTheRootFolderWinning) {
    folder(memes(), {"cat.gif", "root.png"});
    folder(memes("Alpha"), {"cat.gif", "both.png", "pack.png", "alpha.png"});
    folder(memes("beta"), {"cat.gif", "both.png"});
    folder(memes("Community/Pack"), {"pack.png", "starter.png", "own.png"});
    folder(starter(), {"starter.png", "root.png", "only-starter.png"}, {"unlisted.png"});

    const auto lib = library(true);
    runTask(lib->reload());
    EXPECT_EQ(ids(lib->memes()), (QStringList{
                                     "alpha.png@alpha",
                                     "both.png@beta", // the later folder name wins
                                     "cat.gif@my-memes", "only-starter.png@starter", "own.png@community/pack",
                                     "pack.png@alpha", // user folders win over packs
                                     "root.png@my-memes",
                                     "starter.png@community/pack", // everything wins over starters
                                 }));
    EXPECT_TRUE(lib->issues().isEmpty());

    QStringList states;
    for (const FolderState& state : lib->folderStates())
        states << state.id + ':' + QString::number(state.entries.size());
    EXPECT_EQ(states, (QStringList{"my-memes:2", "alpha:4", "beta:2", "community/pack:3"}));
}

TEST_F(MemeLibraryTest, FolderSwitchesSilenceFolders) {
    folder(memes(), {"root.png"});
    folder(memes("Cats"), {"cat.png"});
    folder(memes("Community/Dogs"), {"dog.png"});
    folder(memes("Community/Owls"), {"owl.png"});
    folder(starter(), {"starter.png"});
    putFile(memes("Cats/memes.json"), "{ broken");
    putFile(
        memes("folders.json"),
        R"({"folders": {"cats": {"enabled": false}}, "community": {"community/dogs": {"enabled": false}}})");

    const auto lib = library(true);
    runTask(lib->reload());
    EXPECT_EQ(ids(lib->memes()),
              (QStringList{"owl.png@community/owls", "root.png@my-memes", "starter.png@starter"}));
    // The broken manifest of the switched-off folder still counts.
    ASSERT_EQ(lib->issues().size(), 1);
    EXPECT_TRUE(lib->issues().first().startsWith("Cats/memes.json: unreadable manifest ("));
    EXPECT_FALSE(lib->folderStates().at(1).enabled);
    EXPECT_FALSE(lib->folderSettings().community.value("community/dogs").enabled);

    // Switching off "My Memes" also shelves the starter memes.
    putFile(memes("folders.json"), R"({"folders": {"my-memes": {"enabled": false}}})");
    runTask(lib->reload());
    EXPECT_EQ(ids(lib->memes()), (QStringList{"dog.png@community/dogs", "owl.png@community/owls"}));
    EXPECT_EQ(lib->userEntries().size(), 1); // still read for the editor

    // A broken switches file turns everything on and is moved aside.
    const LogCapture log;
    putFile(memes("folders.json"), R"({"folders": {"my-memes": {}}})");
    runTask(lib->reload());
    // Cats's image is untagged while its manifest is broken.
    EXPECT_EQ(ids(lib->memes()), (QStringList{"dog.png@community/dogs", "owl.png@community/owls",
                                              "root.png@my-memes", "starter.png@starter"}));
    EXPECT_FALSE(QFile::exists(memes("folders.json")));
    EXPECT_EQ(log.count("rurez: corrupt store folders.json moved to folders.json.corrupt-"), 1);
}

TEST_F(MemeLibraryTest, ReloadIfChangedFollowsTheStamps) {
    folder(memes(), {"root.png"});
    folder(memes("Cats"), {"cat.png"});
    folder(memes("Community/Dogs"), {"dog.png"});
    folder(starter(), {"starter.png"});
    const auto lib = library(true);
    ageFiles();
    QSignalSpy changed(lib.get(), &MemeLibrary::didChange);

    // Never loaded: it loads, and the first load tells nobody.
    EXPECT_TRUE(runTask(lib->reloadIfChanged()));
    EXPECT_EQ(lib->count(), 4);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(lib->manifestTimestamps().keys(),
              (QStringList{memes(), memes("Cats"), memes("Cats/memes.json"), memes("Community"),
                           memes("Community/Dogs"), memes("Community/Dogs/memes.json"), memes("memes.json"),
                           starter("memes.json")}));
    EXPECT_EQ(runTask(lib->currentStamps()), lib->manifestTimestamps());

    EXPECT_FALSE(runTask(lib->reloadIfChanged()));
    EXPECT_EQ(changed.count(), 0);

    // A new image changes its folder's date: the next check reloads and lists it untagged.
    putFile(memes("Cats/new.png"), pngBytes());
    EXPECT_TRUE(runTask(lib->reloadIfChanged()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(lib->folderStates().at(1).entries.last().file, "new.png");
    EXPECT_EQ(lib->issues(), QStringList{"Cats/new.png: no known emotion tag"});
    EXPECT_FALSE(runTask(lib->reloadIfChanged()));

    // Every reload after the first tells, changed or not.
    runTask(lib->reload());
    EXPECT_EQ(changed.count(), 2);

    // Each of the places it watches counts.
    for (const QString& path :
         {starter("memes.json"), memes("folders.json"), memes("Community/Dogs/memes.json")}) {
        SCOPED_TRACE(path.toStdString());
        ageFiles();
        runTask(lib->reload());
        putFile(path, manifestJson({}));
        EXPECT_TRUE(runTask(lib->reloadIfChanged()));
        EXPECT_FALSE(runTask(lib->reloadIfChanged()));
    }
}

TEST_F(MemeLibraryTest, ReloadIfTouchedMissesNoChangeTheStampsWouldSee) {
    folder(memes(), {"root.png"});
    folder(memes("Cats"), {"cat.png"});
    folder(starter(), {"starter.png"});
    const auto lib = library(true);
    ageFiles();
    EXPECT_TRUE(runTask(lib->reloadIfTouched())) << "never loaded";
    // The first load's watches count once as a change; the stamps then match.
    EXPECT_FALSE(runTask(lib->reloadIfTouched()));
    EXPECT_FALSE(runTask(lib->reloadIfTouched()));

    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"an image added to a folder", [&] { putFile(memes("Cats/new.png"), pngBytes()); }},
        {"a manifest rewritten", [&] { putFile(memes("Cats/memes.json"), manifestJson({})); }},
        {"a folder made with an image", [&] { folder(memes("Dogs"), {"dog.png"}); }},
        {"the switch file written",
         [&] { putFile(memes("folders.json"), R"({"folders": {"cats": {"enabled": false}}, "community": {}})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ageFiles();
        runTask(lib->reload());
        while (runTask(lib->reloadIfTouched())) {
        }
        c.change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return runTask(lib->reloadIfTouched()); }, 2000));
        EXPECT_EQ(lib->manifestTimestamps(), runTask(lib->currentStamps()));
    }
}

TEST_F(MemeLibraryTest, OperationsRunOneAtATime) {
    folder(memes(), {"root.png"});
    const auto lib = library();
    // The check waits for the load before it: it then finds the stamps unchanged.
    auto load = lib->reload();
    auto check = lib->reloadIfChanged();
    auto stamps = lib->currentStamps();
    EXPECT_FALSE(runTask(std::move(check)));
    runTask(std::move(load));
    EXPECT_EQ(runTask(std::move(stamps)), lib->manifestTimestamps());
    EXPECT_EQ(lib->count(), 1);
}

TEST_F(MemeLibraryTest, ALibraryGoneMidwayLeavesNoOperationHanging) {
    folder(memes(), {"root.png"});
    auto lib = library();
    auto first = lib->reload();
    auto second = lib->reloadIfChanged();
    lib.reset();
    runTask(std::move(first));
    EXPECT_FALSE(runTask(std::move(second)));
}

TEST_F(MemeLibraryTest, PickIsWeightedAndAvoidsTheLastMeme) {
    for (const char* file : {"a-light.png", "b-heavy.png", "lonely.png"})
        putFile(memes(file), pngBytes());
    putFile(memes("memes.json"), manifestJson({
                                     {"b-heavy.png", {"amused", "sad"}, 3.0, std::nullopt},
                                     {"a-light.png", {"amused"}, 1.0, std::nullopt},
                                     {"lonely.png", {"smug"}, std::nullopt, std::nullopt},
                                 }));
    const auto lib = library();
    runTask(lib->reload());
    ASSERT_EQ(lib->count(), 3);

    // Candidates in library order (by id): a-light.png (weight 1), then b-heavy.png (weight 3).
    const struct {
        double r;
        QString expected;
    } cases[] = {
        {0.2, "a-light.png"},                                 // target 0.8
        {0.25, "a-light.png"},                                // target 1: at 0 after the first
        {0.5, "b-heavy.png"},                                 // target 2
        {1.0, "b-heavy.png"},                                 // bounded to 0.999999
        {7.0, "b-heavy.png"},          {-0.5, "a-light.png"}, // bounded to 0
        {std::nan(""), "a-light.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        FakeRandomSource random;
        random.values = {c.r};
        const auto meme = lib->pick(MemeEmotion::amused, std::nullopt, random);
        ASSERT_TRUE(meme);
        EXPECT_EQ(meme->id, c.expected);
        EXPECT_EQ(random.requests, (QList<QPair<double, double>>{{0.0, 1.0}}));
    }

    FakeRandomSource random;
    random.values = {0.0, 0.5, 0.99};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lib->pick(MemeEmotion::amused, QString("a-light.png"), random)->id, "b-heavy.png");
    // The only candidate comes back even when it is the one to avoid.
    EXPECT_EQ(lib->pick(MemeEmotion::sad, QString("b-heavy.png"), random)->id, "b-heavy.png");
    EXPECT_EQ(lib->pick(MemeEmotion::smug, QString("lonely.png"), random)->id, "lonely.png");
    EXPECT_FALSE(lib->pick(MemeEmotion::devoted, std::nullopt, random));
    EXPECT_TRUE(lib->pick(MemeEmotion::amused));
}

TEST_F(MemeLibraryTest, BadInputCostsOneProblemEachAndChangesNothingOnDisk) {
    const QByteArray gif = memeFixtureBytes("frames200.gif");
    const QByteArray png = pngBytes();
    putFile(memes("cut.gif"), gif.left(gif.size() / 2));
    putFile(memes("words.png"), "not an image");
    putFile(memes("huge.png"), memeFixtureBytes("huge.png"));
    putFile(memes("really-png.gif"), png);
    putFile(memes("fine.png"), png);
    putFile(m_dir.filePath("outside.png"), png);
    const QByteArray rootManifest = manifestJson({
        {"cut.gif", {"amused"}, {}, {}},
        {"words.png", {"amused"}, {}, {}},
        {"huge.png", {"amused"}, {}, {}},
        {"really-png.gif", {"amused"}, {}, {}},
        {"fine.png", {"amused", "weird"}, {}, {}},
        {"../outside.png", {"amused"}, {}, {}},
        {"/etc/hostname", {"amused"}, {}, {}},
    });
    putFile(memes("memes.json"), rootManifest);
    putFile(memes("Cats/memes.json"), R"({"memes": [{"file": "x.png", "emotions": "amused"}]})");
    putFile(memes("Cats/x.png"), png);
    putFile(memes("Dogs/memes.json"), QByteArray(1000, '\0'));
    const auto lib = library();
    const auto before = snapshot();

    const LogCapture log;
    runTask(lib->reload());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(ids(lib->memes()), (QStringList{"fine.png@my-memes", "really-png.gif@my-memes"}));
    const QStringList issues = lib->issues();
    ASSERT_EQ(issues.size(), 8) << issues.join('\n').toStdString();
    EXPECT_TRUE(issues[0].startsWith("Cats/memes.json: unreadable manifest ("));
    EXPECT_TRUE(issues[1].startsWith("Dogs/memes.json: unreadable manifest ("));
    EXPECT_EQ(issues.mid(2), (QStringList{
                                 "Cats/x.png: no known emotion tag",
                                 "cut.gif: missing or undecodable image",
                                 "words.png: missing or undecodable image",
                                 "huge.png: missing or undecodable image",
                                 "../outside.png: unusable file name",
                                 "/etc/hostname: unusable file name",
                             }));
    EXPECT_TRUE(log.contains("rurez: meme library: fine.png: ignoring unknown emotion tag(s): weird"));
    EXPECT_EQ(log.count("rurez: meme library: skipped "), 8);
    // The refused entries stay in the editor's list as written.
    EXPECT_EQ(lib->userEntries().at(5).file, "../outside.png");
}

TEST_F(MemeLibraryTest, TheApplicationsStarterFolderLoadsCleanly) {
    const auto bundled = MemeLibrary::bundledMemesDirectory();
    ASSERT_TRUE(bundled);
    EXPECT_TRUE(QFileInfo::exists(*bundled + "/memes.json"));
    MemeLibrary lib(memes(), bundled);
    runTask(lib.reload());
    EXPECT_TRUE(lib.issues().isEmpty()) << lib.issues().join('\n').toStdString();
    for (const Meme& meme : lib.memes())
        EXPECT_EQ(meme.folderID, std::nullopt);
}

TEST_F(MemeLibraryTest, AChangeWhileALoadReadsIsSeenByTheNextCheck) {
    folder(memes("Cats"), {"cat.png"});
    ageFiles();
    const MemeLibraryLoad::Folders folders{memes(), std::nullopt};
    // The stamps are taken before anything is read: an image added once the folder has been read
    // leaves the load's stamps behind the disk.
    MemeLibraryLoad::Plan plan = MemeLibraryLoad::prepare(folders);
    putFile(memes("Cats/late.png"), pngBytes());
    const MemeLibraryState state = MemeLibraryLoad::assemble(std::move(plan), {});
    EXPECT_NE(MemeLibraryLoad::currentStamps(folders), state.manifestTimestamps);
}
