#include "records/JSONFileStore.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <sys/stat.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

struct Sample {
    QString name;
    QString url;
    QDateTime when;
    double score = 0;
    std::optional<QString> note;

    bool operator==(const Sample&) const = default;

    static Sample fromJson(const QJsonValue& value) {
        const JsonReader r(value, QStringLiteral("Sample"));
        return {r.string(QStringLiteral("name")), r.string(QStringLiteral("url")),
                r.date(QStringLiteral("when")), r.number(QStringLiteral("score")),
                r.optString(QStringLiteral("note"))};
    }
    QJsonValue toJson() const {
        QJsonObject o;
        JsonWrite::put(o, QStringLiteral("name"), name);
        JsonWrite::put(o, QStringLiteral("url"), url);
        JsonWrite::put(o, QStringLiteral("when"), when);
        JsonWrite::put(o, QStringLiteral("score"), score);
        JsonWrite::put(o, QStringLiteral("note"), note);
        return o;
    }
};

class JSONFileStoreTest : public ::testing::Test {
protected:
    // Stamps the names of set-aside files.
    const test::FakeClock setAsideClock{at("2025-03-01T09:30:00Z")};

    test::TempDataDir dir;
    test::LogCapture log;
    Sample sample{QStringLiteral("Zoë"), QStringLiteral("https://x.test/a"), at("2025-03-01T09:30:00.750Z"),
                  1.5, std::nullopt};
};

TEST_F(JSONFileStoreTest, MissingFileGivesNothingAndTouchesNothing) {
    JSONFileStore store(dir.file(QStringLiteral("sub/settings.json")), setAsideClock);
    EXPECT_FALSE(store.load<Sample>());
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(JSONFileStoreTest, SavesTheStoredFormByteStably) {
    JSONFileStore store(dir.file(QStringLiteral("a/b/sample.json")), setAsideClock);
    store.save(sample);
    const QByteArray first = dir.read(QStringLiteral("a/b/sample.json"));
    store.save(sample);
    EXPECT_EQ(dir.read(QStringLiteral("a/b/sample.json")), first);
    EXPECT_TRUE(first.contains("\"https:\\/\\/x.test\\/a\""));
    EXPECT_TRUE(first.contains("\"2025-03-01T09:30:00Z\""));
    EXPECT_FALSE(first.contains("note"));
    EXPECT_TRUE(first.contains('\n'));
    EXPECT_LT(first.indexOf("\"name\""), first.indexOf("\"score\""));
    EXPECT_LT(first.indexOf("\"score\""), first.indexOf("\"url\""));
    EXPECT_EQ(QFileInfo(store.path()).permissions() & 0x0077, 0) << "data files are owner-only";

    const auto loaded = store.load<Sample>();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->when, at("2025-03-01T09:30:00Z")); // fraction dropped
    EXPECT_EQ(loaded->url, sample.url);
    EXPECT_EQ(loaded->name, sample.name);
}

TEST_F(JSONFileStoreTest, ListsRoundTrip) {
    JSONFileStore store(dir.file(QStringLiteral("list.json")), setAsideClock);
    Sample other = sample;
    other.note = QStringLiteral("n");
    other.when = at("2025-03-01T09:30:00Z");
    Sample first = sample;
    first.when = other.when;
    store.save(QList<Sample>{first, other});
    EXPECT_EQ(store.load<QList<Sample>>(), (QList<Sample>{first, other}));
}

TEST_F(JSONFileStoreTest, UndecodableFilesAreMovedAsideAndReplaced) {
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not json", "{nope"},
        {"wrong shape", "[]"},
        {"missing key", R"({"nmae":"x","url":"u","when":"2025-03-01T09:30:00Z","score":1})"},
        {"fractional date", R"({"name":"x","url":"u","when":"2025-03-01T09:30:00.5Z","score":1})"},
    };
    for (const Case& c : cases) {
        test::TempDataDir folder;
        log.clear();
        folder.write(QStringLiteral("sample.json"), c.bytes);
        JSONFileStore store(folder.file(QStringLiteral("sample.json")), setAsideClock);
        EXPECT_FALSE(store.load<Sample>()) << c.label;
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z")})
            << c.label;
        EXPECT_EQ(folder.read(QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z")), c.bytes)
            << c.label;
        ASSERT_EQ(log.lines().size(), 1) << c.label;
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral(
            "rurez: corrupt store sample.json moved to sample.json.corrupt-2025-03-01T09-30-00Z: ")))
            << c.label << " " << log.lines().first().toStdString();
        store.save(sample);
        EXPECT_TRUE(store.load<Sample>()) << c.label;
    }
}

TEST_F(JSONFileStoreTest, SecondFailureInTheSameSecondTakesAFreeName) {
    JSONFileStore store(dir.file(QStringLiteral("sample.json")), setAsideClock);
    dir.write(QStringLiteral("sample.json"), "first");
    EXPECT_FALSE(store.load<Sample>());
    dir.write(QStringLiteral("sample.json"), "second");
    EXPECT_FALSE(store.load<Sample>());
    EXPECT_EQ(dir.read(QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z")), "first");
    EXPECT_EQ(dir.read(QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z-2")), "second");
    EXPECT_FALSE(dir.exists(QStringLiteral("sample.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("moved to sample.json.corrupt-2025-03-01T09-30-00Z-2: ")));
    // Set-aside files are aged from when they were set aside.
    EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z-2")))
                  .lastModified()
                  .toUTC(),
              at("2025-03-01T09:30:00Z"));
}

TEST_F(JSONFileStoreTest, AFileOverTheSizeLimitIsSetAsideUnread) {
    EXPECT_EQ(JSONFileStore::kMaxFileBytes, 64 * 1024 * 1024);
    JSONFileStore store(dir.file(QStringLiteral("sample.json")), setAsideClock, 16);
    const QByteArray big(17, ' ');
    dir.write(QStringLiteral("sample.json"), big);
    EXPECT_FALSE(store.load<Sample>());
    EXPECT_EQ(dir.read(QStringLiteral("sample.json.corrupt-2025-03-01T09-30-00Z")), big);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("rurez: corrupt store sample.json moved to "
                                                      "sample.json.corrupt-2025-03-01T09-30-00Z: file is "
                                                      "larger than 16 bytes")});
    EXPECT_FALSE(store.isGuardingUnreadFile());

    // At the limit the file is read as usual.
    dir.write(QStringLiteral("sample.json"), QByteArray(16, ' '));
    EXPECT_EQ(store.readBytes(), QByteArray(16, ' '));
}

TEST_F(JSONFileStoreTest, SomethingElseInTheFilesPlaceIsLeftAlone) {
    struct Case {
        const char* label;
        std::function<void(const QString& path)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"folder", [](const QString& path) { QDir().mkpath(path + QStringLiteral("/inner")); },
         "not a regular file"},
        // Opening a pipe for reading would wait for a writer; the load must not hang.
        {"pipe", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        test::TempDataDir folder;
        log.clear();
        const QString path = folder.file(QStringLiteral("sample.json"));
        c.make(path);
        JSONFileStore store(path, setAsideClock);
        EXPECT_FALSE(store.load<Sample>()) << c.label;
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("rurez: unreadable store sample.json left in place: ") +
                              QString::fromLatin1(c.reason)})
            << c.label;
        EXPECT_THROW(store.save(sample), FileError) << c.label;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("sample.json")})
            << c.label;
    }
}

TEST_F(JSONFileStoreTest, NonFiniteNumberFailsTheSaveAndKeepsTheOldFile) {
    JSONFileStore store(dir.file(QStringLiteral("sample.json")), setAsideClock);
    store.save(sample);
    const QByteArray before = dir.read(QStringLiteral("sample.json"));
    Sample bad = sample;
    bad.score = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(store.save(bad), EncodeError);
    EXPECT_EQ(dir.read(QStringLiteral("sample.json")), before);
}

TEST_F(JSONFileStoreTest, DeleteIgnoresMissingFiles) {
    JSONFileStore store(dir.file(QStringLiteral("sample.json")), setAsideClock);
    store.remove();
    store.save(sample);
    store.remove();
    EXPECT_FALSE(dir.exists(QStringLiteral("sample.json")));
}

TEST_F(JSONFileStoreTest, DefaultDirectoryIsTheDataFolder) {
    EXPECT_TRUE(JSONFileStore::defaultDirectory().endsWith(QStringLiteral("/Wobblefen")));
}

TEST_F(JSONFileStoreTest, FormerDataFolderMove) {
    struct Case {
        const char* label;
        bool formerFolder, formerFile, current;
        bool expectMoved;
    };
    const Case cases[] = {
        {"only former", true, false, false, true},
        {"both exist", true, false, true, false},
        {"former is a file", false, true, false, false},
        {"neither", false, false, false, false},
    };
    for (const Case& c : cases) {
        test::TempDataDir base;
        if (c.formerFolder) {
            QDir(base.path()).mkpath(QStringLiteral("TarvoRurez"));
            base.write(QStringLiteral("TarvoRurez/settings.json"), "{}");
        }
        if (c.formerFile)
            base.write(QStringLiteral("TarvoRurez"), "x");
        if (c.current)
            QDir(base.path()).mkpath(QStringLiteral("Wobblefen"));
        JSONFileStore::migrateLegacyDefaultDirectory(base.path());
        EXPECT_EQ(base.exists(QStringLiteral("Wobblefen/settings.json")), c.expectMoved) << c.label;
        EXPECT_EQ(base.exists(QStringLiteral("TarvoRurez")),
                  (c.formerFolder || c.formerFile) && !c.expectMoved)
            << c.label;
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
