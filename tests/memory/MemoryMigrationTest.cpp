#include "memory/MemoryMigration.h"
#include "memory/DailySessionStore.h"

#include "ReferenceTestPrinters.h"
#include "records/JSONFileStore.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QDateTime kNow = at("2025-03-04T17:05:09Z");
const QString kBackup = QStringLiteral("memory.v1-backup-2025-03-04T17-05-09Z.json");

void setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

class MemoryMigrationTest : public ::testing::Test {
protected:
    MigrationReport migrate(const QByteArray& memory) {
        dir.write(QStringLiteral("memory.json"), memory);
        // As an older install may have left it: readable to others.
        QFile::setPermissions(dir.file(QStringLiteral("memory.json")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther);
        return MemoryMigration::run(dir.path(), MemoryMigration::systemFileOperations(), kNow);
    }
    // Litter file `name` in the folder, last modified `daysAgo` days before now.
    void litter(const QString& name, double daysAgo) {
        dir.write(name, "x");
        setModified(dir.file(name), kNow.addSecs(qint64(-daysAgo * 86400)));
    }
    int sweep(const QDateTime& now = kNow) {
        return MemoryMigration::sweepBackupLitter(dir.path(), MemoryMigration::systemFileOperations(), now,
                                                  MemoryMigration::kBackupRetentionDays);
    }

    test::TempDataDir dir;
    test::LogCapture log;
};

TEST_F(MemoryMigrationTest, NothingToMigrate) {
    const QByteArray unchanged[] = {
        R"({"version": 2, "notes": [{}]})",
        R"({"version": 3})",
        R"({"version": 2.0})",
        "not json",
        R"([{"version": 1}])",
        R"("text")",
    };
    EXPECT_EQ(MemoryMigration::run(dir.path(), MemoryMigration::systemFileOperations(), kNow),
              MigrationReport());
    for (const QByteArray& memory : unchanged) {
        EXPECT_EQ(migrate(memory), MigrationReport()) << memory.data();
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("memory.json")});
    }
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(MigrationReport().summary(), QStringLiteral("no migration needed"));
}

TEST_F(MemoryMigrationTest, OlderFileIsBackedUpByteForByteAndReported) {
    const QByteArray memory = "{ }";
    const MigrationReport report = migrate(memory);
    MigrationReport expected;
    expected.memoryBackedUp = true;
    expected.memoryBackupPath = dir.file(kBackup);
    expected.memoryMigratedFromVersion = 1;
    EXPECT_EQ(report, expected);
    EXPECT_EQ(report.summary(),
              QStringLiteral("memory v1 \u2192 v2 (0 notes, 0 patterns preserved, backup created)"));
    EXPECT_EQ(dir.entries(), (QStringList{QStringLiteral("memory.json"), kBackup}));
    EXPECT_EQ(dir.read(kBackup), memory);
    EXPECT_EQ(QFile::permissions(dir.file(kBackup)), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "the backup is owner-only whatever the old file's mode";
    EXPECT_EQ(dir.read(QStringLiteral("memory.json")), memory);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("rurez: migrating memory.json v1 \u2192 v2; backup at ") + kBackup});
}

TEST_F(MemoryMigrationTest, VersionAndCountsAreReadFromTheOldFile) {
    struct Case {
        QByteArray memory;
        qint64 version;
        int notes;
        int patterns;
    };
    const Case cases[] = {
        {R"({"version": 0, "notes": [{}, {"text": "a"}], "patterns": [{}]})", 0, 2, 1},
        {R"({"version": "2", "notes": [{}, {}, "x"]})", 1, 0, 0},
        {R"({"version": 1.5, "notes": {}, "patterns": [[]]})", 1, 0, 0},
        {R"({"version": null, "notes": [], "patterns": [{}, {}, {}]})", 1, 0, 3},
        {R"({"version": -3})", -3, 0, 0},
    };
    for (const Case& c : cases) {
        test::TempDataDir folder;
        folder.write(QStringLiteral("memory.json"), c.memory);
        const MigrationReport report =
            MemoryMigration::run(folder.path(), MemoryMigration::systemFileOperations(), kNow);
        EXPECT_EQ(report.memoryMigratedFromVersion, c.version) << c.memory.data();
        EXPECT_EQ(report.notesPreserved, c.notes) << c.memory.data();
        EXPECT_EQ(report.patternsPreserved, c.patterns) << c.memory.data();
        EXPECT_TRUE(report.memoryBackedUp);
        EXPECT_TRUE(
            folder.exists(QStringLiteral("memory.v%1-backup-2025-03-04T17-05-09Z.json").arg(c.version)));
    }
}

TEST_F(MemoryMigrationTest, FailedBackupIsLoggedAndTheMigrationGoesOn) {
    migrate(R"({"notes": [{}]})");
    const QByteArray first = dir.read(kBackup);
    log.clear();

    const MigrationReport again = migrate(R"({"notes": [{}, {}]})"); // a second run within the same second
    EXPECT_FALSE(again.memoryBackedUp);
    EXPECT_FALSE(again.memoryBackupPath);
    EXPECT_EQ(again.memoryMigratedFromVersion, 1);
    EXPECT_EQ(again.notesPreserved, 2);
    EXPECT_EQ(again.summary(), QStringLiteral("memory v1 \u2192 v2 (2 notes, 0 patterns preserved)"));
    EXPECT_EQ(dir.read(kBackup), first) << "the earlier backup is never overwritten";
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines().at(0).startsWith(
        QStringLiteral("rurez: migration backup failed (continuing with lenient decode): ")))
        << log.lines().at(0).toStdString();
    EXPECT_EQ(log.lines().at(1),
              QStringLiteral("rurez: migrating memory.json v1 \u2192 v2; backup at ") + kBackup);
}

TEST_F(MemoryMigrationTest, SummaryWording) {
    MigrationReport report;
    report.memoryMigratedFromVersion = 1;
    report.notesPreserved = 3;
    report.patternsPreserved = 1;
    report.memoryBackedUp = true;
    report.memoryBackupPath = QStringLiteral("/data/") + kBackup;
    report.legacyChatAdopted = true;
    EXPECT_EQ(report.summary(),
              QStringLiteral("memory v1 \u2192 v2 (3 notes, 1 patterns preserved, backup created); "
                             "pre-v2 chat adopted into an imported session"));
    MigrationReport chatOnly;
    chatOnly.legacyChatAdopted = true;
    EXPECT_EQ(chatOnly.summary(), QStringLiteral("pre-v2 chat adopted into an imported session"));
}

TEST(MemoryMigrationNames, BackupLitterIsToldByName) {
    for (const char* name :
         {"settings.json.corrupt-2025-01-01T00-00-00Z", "chat.json.sync-backup-2025-01-01T00-00-00Z.json",
          "memory.v1-backup-2025-01-01T00-00-00Z.json", ".hidden.corrupt-x", "memory.v-backup-"})
        EXPECT_TRUE(MemoryMigration::isBackupLitter(QString::fromLatin1(name))) << name;
    for (const char* name : {"memory.json", "sessions.json", "MEMORY.V1-BACKUP-X.json", "notes-backup-1.json",
                             "settings.json.CORRUPT-1", "xmemory.v1-backup-1.json"})
        EXPECT_FALSE(MemoryMigration::isBackupLitter(QString::fromLatin1(name))) << name;
}

TEST_F(MemoryMigrationTest, SweepRemovesOnlyLitterOlderThanTheRetention) {
    litter(QStringLiteral("memory.v1-backup-old.json"), 31);
    litter(QStringLiteral("memory.v1-backup-recent.json"), 29);
    litter(QStringLiteral("memory.v1-backup-edge.json"), 30);
    litter(QStringLiteral(".chat.json.corrupt-old"), 45);
    litter(QStringLiteral("memory.json"), 400);
    litter(QStringLiteral("notes-backup-1.json"), 400);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("photos.sync-backup-2025-01-01T00-00-00Z/inner")));
    dir.write(QStringLiteral("photos.sync-backup-2025-01-01T00-00-00Z/inner/a.png"), "png");

    EXPECT_EQ(sweep(), 3);
    EXPECT_EQ(
        dir.entries(),
        (QStringList{QStringLiteral("memory.json"), QStringLiteral("memory.v1-backup-edge.json"),
                     QStringLiteral("memory.v1-backup-recent.json"), QStringLiteral("notes-backup-1.json")}));
    EXPECT_EQ(sweep(kNow.addSecs(1)), 1) << "one second past 30 days";
    EXPECT_EQ(MemoryMigration::sweepBackupLitter(dir.file(QStringLiteral("missing")),
                                                 MemoryMigration::systemFileOperations(), kNow, 30),
              0);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MemoryMigrationTest, SweepAgesCopiesFromWhenTheyWereMade) {
    // A file set aside today still carries the modification time of its old content.
    const QString setAsideToday = QStringLiteral("settings.json.corrupt-2025-03-04T08-00-00Z");
    litter(setAsideToday, 90);
    // A sync backup made 40 days ago whose modification time was refreshed later.
    litter(QStringLiteral("chat.json.sync-backup-2025-01-23T10-00-00Z.json"), 1);
    litter(QStringLiteral("rules.json.corrupt-2025-02-01T17-05-09Z-2"), 90);
    EXPECT_EQ(sweep(), 2);
    EXPECT_EQ(dir.entries(), QStringList{setAsideToday});
}

TEST_F(MemoryMigrationTest, OldFilesSetAsideOrBackedUpTodaySurviveTheSweep) {
    const QByteArray old = R"({"notes": [{}]})";
    dir.write(QStringLiteral("memory.json"), old);
    setModified(dir.file(QStringLiteral("memory.json")), kNow.addDays(-200));
    dir.write(QStringLiteral("sessions.json"), "[{]");
    setModified(dir.file(QStringLiteral("sessions.json")), kNow.addDays(-200));

    ASSERT_TRUE(
        MemoryMigration::run(dir.path(), MemoryMigration::systemFileOperations(), kNow).memoryBackedUp);
    const test::FakeClock setAsideClock(kNow);
    EXPECT_FALSE(DailySessionStore(dir.path(), DailySessionStore::kDefaultInactivityHours, setAsideClock)
                     .activeSession());
    const QString setAside = QStringLiteral("sessions.json.corrupt-2025-03-04T17-05-09Z");
    ASSERT_TRUE(dir.exists(setAside));

    EXPECT_EQ(QFileInfo(dir.file(kBackup)).lastModified(), kNow);
    EXPECT_EQ(sweep(kNow.addDays(1)), 0);
    EXPECT_EQ(dir.read(kBackup), old);
    EXPECT_EQ(dir.read(setAside), "[{]");
    EXPECT_EQ(sweep(kNow.addDays(31)), 2);
}

// File operations whose listing and removal a test scripts.
class ScriptedFiles final : public MemoryMigration::FileOperations {
public:
    std::optional<QList<Entry>> entries(const QString&) const override { return listing; }
    bool remove(const QString& path) const override {
        removed << path;
        return !path.contains(QStringLiteral("stuck"));
    }

    QList<Entry> listing;
    mutable QStringList removed;
};

TEST(MemoryMigrationSweep, EntriesWithoutADateOrThatCannotGoAreSkipped) {
    ScriptedFiles files;
    const QDateTime old = kNow.addDays(-60);
    files.listing = {
        {QStringLiteral("/d/memory.v1-backup-undated.json"), std::nullopt},
        {QStringLiteral("/d/stuck.corrupt-x"), old},
        {QStringLiteral("/d/a.corrupt-x"), old},
        {QStringLiteral("/d/b.corrupt-2025-03-01T00-00-00Z"), old},
    };
    EXPECT_EQ(MemoryMigration::sweepBackupLitter(QStringLiteral("/d"), files, kNow, 30), 1);
    EXPECT_EQ(files.removed,
              (QStringList{QStringLiteral("/d/stuck.corrupt-x"), QStringLiteral("/d/a.corrupt-x")}));
}

// ---- Chat from before daily sessions ---------------------------------------------------------

QList<ChatMessage> chat(const QList<const char*>& times) {
    QList<ChatMessage> messages;
    int n = 0;
    for (const char* time : times) {
        messages << ChatMessage(QUuid::createUuid(),
                                n % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                QStringLiteral("message %1").arg(n), at(time), false);
        ++n;
    }
    return messages;
}

TEST(MemoryMigrationChat, LegacyChatBecomesOneImportedSession) {
    test::TempDataDir dir;
    DailySessionStore sessions(dir.path());
    const QTimeZone berlin("Europe/Berlin");
    // Yesterday 21:00 to 23:30 in Berlin.
    const QList<ChatMessage> history =
        chat({"2025-03-06T20:00:00Z", "2025-03-06T20:30:00Z", "2025-03-06T21:00:00Z", "2025-03-06T22:00:00Z",
              "2025-03-06T22:30:00Z"});
    EXPECT_TRUE(
        MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, at("2025-03-07T09:30:00Z"), berlin));
    ASSERT_EQ(sessions.sessions().size(), 1);
    const DailySession& imported = sessions.sessions().first();
    EXPECT_FALSE(imported.id.isNull());
    EXPECT_EQ(imported.dayKey, QStringLiteral("2025-03-06"));
    EXPECT_EQ(imported.startedAt, at("2025-03-06T20:00:00Z"));
    EXPECT_EQ(imported.lastActivityAt, at("2025-03-06T22:30:00Z"));
    EXPECT_EQ(imported.turnCount, 5);
    EXPECT_TRUE(imported.isImported);
    EXPECT_TRUE(imported.isActive());
    EXPECT_FALSE(imported.summary || imported.activitySummary || imported.dailySummaryID ||
                 imported.previousSessionID);
    EXPECT_TRUE(imported.observationIDs.isEmpty());
    EXPECT_EQ(DailySessionStore(dir.path()).sessions(), sessions.sessions());

    // Once a session exists nothing more happens.
    EXPECT_FALSE(
        MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, at("2025-03-07T09:30:00Z"), berlin));
    EXPECT_EQ(sessions.sessions().size(), 1);
}

TEST(MemoryMigrationChat, DayKeyIsTakenInTheGivenZone) {
    DailySessionStore sessions(std::nullopt);
    const auto history = chat({"2025-03-06T23:30:00Z", "2025-03-07T00:10:00Z"});
    ASSERT_TRUE(MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, at("2025-03-07T09:30:00Z"),
                                                         QTimeZone("Europe/Berlin")));
    EXPECT_EQ(sessions.sessions().first().dayKey, QStringLiteral("2025-03-07"));
    DailySessionStore utcSessions(std::nullopt);
    ASSERT_TRUE(MemoryMigration::adoptLegacyChatIfNeeded(utcSessions, history, at("2025-03-07T09:30:00Z"),
                                                         QTimeZone::utc()));
    EXPECT_EQ(utcSessions.sessions().first().dayKey, QStringLiteral("2025-03-06"));
}

TEST(MemoryMigrationChat, WithoutChatTodaysSessionIsStarted) {
    DailySessionStore sessions(std::nullopt);
    const QDateTime now = at("2025-03-07T09:30:00Z");
    EXPECT_FALSE(MemoryMigration::adoptLegacyChatIfNeeded(sessions, {}, now, QTimeZone("Europe/Berlin")));
    ASSERT_EQ(sessions.sessions().size(), 1);
    EXPECT_FALSE(sessions.sessions().first().isImported);
    EXPECT_EQ(sessions.sessions().first().dayKey, QStringLiteral("2025-03-07"));
    EXPECT_EQ(sessions.sessions().first().startedAt, now);
}

} // namespace
