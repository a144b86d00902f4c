#include "account/SyncLogic.h"
#include "account/SyncError.h"
#include "account/SyncManifestEntry.h"
#include "account/SyncState.h"
#include "account/SyncStatusText.h"
#include "core/Json.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;
using Resolution = SyncLogic::PendingPullResolution;

namespace {

const QDateTime kNoon = at("2026-03-01T12:00:00Z");

TEST(SyncLogic, TheSeventeenDataFilesTakePartAndNothingElse) {
    EXPECT_EQ(SyncLogic::syncableNames().size(), 17);
    const QStringList listing{
        QStringLiteral("settings.json"), QStringLiteral("cloudsync.json"),
        QStringLiteral(".sync-pending"), QStringLiteral("settings.sync-backup-2026-03-01T10-15-30Z.json"),
        QStringLiteral("memes"),         QStringLiteral("Chat.json"),
        QStringLiteral("chat.json"),     QStringLiteral("auth.json"),
        QStringLiteral("context.json")};
    EXPECT_EQ(SyncLogic::syncableFiles(listing),
              (QStringList{QStringLiteral("chat.json"), QStringLiteral("context.json"),
                           QStringLiteral("settings.json")}));
}

TEST(SyncLogic, DueRule) {
    struct Case {
        const char* what;
        std::optional<QDateTime> last;
        qint64 secondsLater;
        int interval;
        bool due;
    };
    const QDateTime last = kNoon;
    const Case cases[] = {
        {"never synced", std::nullopt, 0, 15, true},
        {"exactly the interval", last, 15 * 60, 15, true},
        {"a second short", last, 15 * 60 - 1, 15, false},
        {"14 of 15 minutes", last, 14 * 60, 15, false},
        {"zero acts as one minute", last, 59, 0, false},
        {"zero acts as one minute, reached", last, 60, 0, true},
        {"negative acts as one minute", last, 60, -5, true},
        {"clock set back", last, -3600, 15, false},
        {"clock set back, interval after the last run", last, 15 * 60, 15, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncLogic::syncDue(c.last, kNoon.addSecs(c.secondsLater), c.interval), c.due) << c.what;
}

TEST(SyncLogic, PlanPushUploadsWhatIsNewOrChanged) {
    const SyncLogic::FileDates local{{QStringLiteral("rules.json"), kNoon},
                                     {QStringLiteral("memory.json"), kNoon},
                                     {QStringLiteral("chat.json"), kNoon}};
    EXPECT_EQ(SyncLogic::planPush(local, {}),
              (QStringList{QStringLiteral("chat.json"), QStringLiteral("memory.json"),
                           QStringLiteral("rules.json")}));
    const SyncLogic::FileDates pushed{{QStringLiteral("rules.json"), kNoon},              // equal: no
                                      {QStringLiteral("memory.json"), kNoon.addSecs(-1)}, // older: yes
                                      {QStringLiteral("chat.json"), kNoon.addSecs(5)}};   // newer: no
    EXPECT_EQ(SyncLogic::planPush(local, pushed), QStringList{QStringLiteral("memory.json")});
}

TEST(SyncLogic, PlanPull) {
    const auto entry = [](const char* name, std::optional<QDateTime> updatedAt = std::nullopt) {
        return SyncManifestEntry{QString::fromLatin1(name), updatedAt, std::nullopt};
    };
    // A new installation takes every syncable file the backend holds, and only those.
    const QList<SyncManifestEntry> manifest{entry("settings.json"), entry("cloudsync.json"), entry("../x"),
                                            entry("memory.json", kNoon), entry("auth.json")};
    EXPECT_EQ(SyncLogic::planPull(manifest, {}, {}),
              (QStringList{QStringLiteral("memory.json"), QStringLiteral("settings.json")}));

    struct Case {
        const char* what;
        std::optional<QDateTime> updatedAt;
        bool synced;
        bool selected;
    };
    const Case cases[] = {
        {"never synced, backend older", kNoon.addSecs(-3600), false, true},
        {"never synced, backend undated", std::nullopt, false, true},
        {"synced, backend newer", kNoon.addSecs(1), true, true},
        {"synced, backend equal", kNoon, true, false},
        {"synced, backend older", kNoon.addSecs(-1), true, false},
        {"synced, backend undated", std::nullopt, true, false},
    };
    const SyncLogic::FileDates local{{QStringLiteral("rules.json"), kNoon}};
    for (const Case& c : cases) {
        const QSet<QString> synced = c.synced ? QSet<QString>{QStringLiteral("rules.json")} : QSet<QString>{};
        EXPECT_EQ(SyncLogic::planPull({entry("rules.json", c.updatedAt)}, local, synced).size(),
                  c.selected ? 1 : 0)
            << c.what;
    }
    // With the backend's date of the version this installation holds (its own upload, or a download
    // it adopted), that date is what tells: the version it holds is not taken again, though stored
    // after the file last changed here, and any other date is another version, whatever the local
    // file's date, as a backend whose clock went back dates a newer store earlier. To the millisecond.
    const QSet<QString> synced{QStringLiteral("rules.json")};
    const QDateTime stored = kNoon.addSecs(30).addMSecs(250);
    struct KnownCase {
        const char* what;
        std::optional<QDateTime> listed;
        QDateTime localDate;
        bool selected;
    };
    const KnownCase knownCases[] = {
        {"the version held, stored after the local change", stored, kNoon, false},
        {"the version held, stored before the local change", stored, stored.addSecs(60), false},
        {"a millisecond later", stored.addMSecs(1), kNoon, true},
        {"a millisecond earlier", stored.addMSecs(-1), kNoon, true},
        {"hours earlier, before the local file's date", stored.addSecs(-7200), kNoon, true},
        {"later, before a local change", stored.addSecs(1), stored.addSecs(60), true},
        {"undated", std::nullopt, kNoon, false},
    };
    const SyncLogic::FileDates known{{QStringLiteral("rules.json"), stored}};
    for (const KnownCase& c : knownCases) {
        const SyncLogic::FileDates here{{QStringLiteral("rules.json"), c.localDate}};
        EXPECT_EQ(SyncLogic::planPull({entry("rules.json", c.listed)}, here, synced, known).size(),
                  c.selected ? 1 : 0)
            << c.what;
    }

    // Listed twice and selected twice: twice.
    EXPECT_EQ(SyncLogic::planPull({entry("chat.json"), entry("chat.json")}, {}, {}).size(), 2);
}

TEST(SyncLogic, PendingPullResolution) {
    struct Case {
        const char* what;
        std::optional<QDateTime> live;
        bool equal;
        Resolution expected;
    };
    const Case cases[] = {
        {"same bytes, live newer", kNoon.addSecs(60), true, Resolution::alreadyInSync},
        {"same bytes, no live date", std::nullopt, true, Resolution::alreadyInSync},
        {"changed after staging", kNoon.addSecs(1), false, Resolution::discardStaged},
        {"changed at the staging second", kNoon, false, Resolution::applyStaged},
        {"older live file", kNoon.addSecs(-60), false, Resolution::applyStaged},
        {"no live file", std::nullopt, false, Resolution::applyStaged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncLogic::resolvePendingPull(c.live, kNoon, c.equal), c.expected) << c.what;
}

// Whether the backend has replaced the version staged here: its listed date against the staged
// version's backend date (any other date, as a clock gone back dates a newer store earlier), or,
// for a download staged without one, against the staging itself.
TEST(SyncLogic, AStagedVersionIsReplacedByAListingOfAnotherDate) {
    const QDateTime stagedAt = kNoon;
    const QDateTime version = kNoon.addSecs(-600);
    struct Case {
        const char* what;
        std::optional<QDateTime> listed;
        std::optional<QDateTime> stagedVersion;
        bool replaced;
    };
    const Case cases[] = {
        {"the staged version", version, version, false},
        {"a millisecond later", version.addMSecs(1), version, true},
        {"a millisecond earlier", version.addMSecs(-1), version, true},
        {"hours earlier", version.addSecs(-7200), version, true},
        {"later than the version, before the staging", kNoon.addSecs(-60), version, true},
        {"no listed date", std::nullopt, version, false},
        {"no staged version date, listed before the staging", kNoon.addSecs(-1), std::nullopt, false},
        {"no staged version date, listed at the staging", kNoon, std::nullopt, false},
        {"no staged version date, listed after the staging", kNoon.addMSecs(1), std::nullopt, true},
        {"no dates at all", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncLogic::stagedVersionReplaced(c.listed, c.stagedVersion, stagedAt), c.replaced)
            << c.what;
}

TEST(SyncManifest, DecodesTheBackendsListing) {
    EXPECT_TRUE(SyncManifestEntry::listFromJson("[]").isEmpty());
    const auto entries = SyncManifestEntry::listFromJson(R"([
        {"name": "settings.json", "size": 12, "updatedAt": "2026-03-01T10:15:30.250Z", "etag": "x"},
        {"name": "memory.json", "size": null, "updatedAt": "2026-03-01T10:15:30Z"},
        {"name": "chat.json", "updatedAt": "2026-03-01T11:15:30+01:00"},
        {"name": "rules.json", "updatedAt": "2026-03-01"},
        {"name": "usage.json", "updatedAt": ""},
        {"name": "calendar.json", "updatedAt": null}
    ])");
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0], (SyncManifestEntry{QStringLiteral("settings.json"),
                                             at("2026-03-01T10:15:30Z").addMSecs(250), 12, std::nullopt}));
    EXPECT_EQ(entries[1],
              (SyncManifestEntry{QStringLiteral("memory.json"), at("2026-03-01T10:15:30Z"), std::nullopt}));
    EXPECT_EQ(entries[2].updatedAt, at("2026-03-01T10:15:30Z"));
    for (int i = 3; i < 6; ++i)
        EXPECT_FALSE(entries[i].updatedAt.has_value()) << i;

    // The digest a newer backend gives; anything else under its key gives none and fails nothing.
    const auto digests = SyncManifestEntry::listFromJson(R"([
        {"name": "memory.json", "size": 3,
         "sha256": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"name": "chat.json", "sha256": ""}, {"name": "rules.json", "sha256": null},
        {"name": "usage.json", "sha256": 7}, {"name": "canvas.json", "sha256": ["a"]}
    ])");
    ASSERT_EQ(digests.size(), 5);
    EXPECT_EQ(digests[0].sha256,
              QStringLiteral("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(digests[i].sha256.has_value()) << i;

    for (const char* bad : {R"({"name": "settings.json"})", R"([{"size": 1}])", R"([{"name": 7}])",
                            R"([{"name": "a", "size": "12"}])", R"([{"name": "a", "size": 1.5}])",
                            R"([{"name": "a", "updatedAt": 1772360130}])", "<html>"}) {
        EXPECT_THROW(SyncManifestEntry::listFromJson(bad), DecodeError) << bad;
    }
}

TEST(SyncError, Descriptions) {
    EXPECT_EQ(SyncError::notConfigured(QStringLiteral("no session token")).description(),
              QStringLiteral("Cloud sync not configured: no session token"));
    EXPECT_EQ(SyncError::unauthorized().description(),
              QStringLiteral("Cloud sync: the backend refused the sign-in (401) — sign in again"));
    const QString page = QStringLiteral("é").repeated(300);
    EXPECT_EQ(SyncError::http(500, page).description(),
              QStringLiteral("Sync backend error 500: ") + QStringLiteral("é").repeated(200));
    EXPECT_EQ(SyncError::decoding(QStringLiteral("x").repeated(250)).description(),
              QStringLiteral("Sync response not understood: ") + QStringLiteral("x").repeated(200));
    EXPECT_EQ(SyncError::http(403, QString()), SyncError::http(403, QString()));
    EXPECT_FALSE(SyncError::http(403, QString()) == SyncError::http(500, QString()));
}

TEST(SyncStateRecord, ReadsAndWritesCloudsyncJson) {
    SyncState state;
    EXPECT_EQ(SyncState::fromJson(QJsonObject()), state);
    state.lastSyncAt = kNoon;
    state.pushedMTimes.insert(QStringLiteral("settings.json"), kNoon.addSecs(-60));
    state.pendingPulls.insert(QStringLiteral("chat.json"), kNoon);
    state.blobCount = 3;
    state.accountID = QStringLiteral("acct-1");
    state.backendDates.insert(QStringLiteral("settings.json"), kNoon.addSecs(-30).addMSecs(5));
    EXPECT_FALSE(state.toJson().toObject().contains(QStringLiteral("pendingBackendDates")));
    state.pendingBackendDates.insert(QStringLiteral("chat.json"), kNoon.addSecs(-90).addMSecs(250));
    const QJsonObject json = state.toJson().toObject();
    EXPECT_EQ(json.keys(),
              (QStringList{QStringLiteral("accountID"), QStringLiteral("blobCount"),
                           QStringLiteral("heldBackendDates"), QStringLiteral("heldBackendDatesMillis"),
                           QStringLiteral("lastSyncAt"), QStringLiteral("pendingBackendDates"),
                           QStringLiteral("pendingBackendDatesMillis"), QStringLiteral("pendingPulls"),
                           QStringLiteral("pendingPullsMillis"), QStringLiteral("pushedMTimes"),
                           QStringLiteral("pushedMTimesMillis")}));
    EXPECT_EQ(json.value(QStringLiteral("pendingPulls")).toObject().value(QStringLiteral("chat.json")),
              QStringLiteral("2026-03-01T12:00:00Z"));
    EXPECT_EQ(SyncState::fromJson(json), state);
    EXPECT_FALSE(SyncState().toJson().toObject().contains(QStringLiteral("pushedMTimesMillis")));
    // The build before's dates, which could be of the version before an upload whose answer was lost,
    // are not taken as those of the versions held here.
    QJsonObject beforeKeys;
    beforeKeys.insert(QStringLiteral("backendDates"),
                      QJsonObject{{QStringLiteral("settings.json"), QStringLiteral("2026-03-01T11:59:30Z")}});
    EXPECT_TRUE(SyncState::fromJson(beforeKeys).backendDates.isEmpty());

    // Milliseconds: the existing keys keep the one whole-second form older builds read (they would
    // set aside a file with any other), and the parts of a second go beside them.
    state.pushedMTimes.insert(QStringLiteral("settings.json"), kNoon.addSecs(-60).addMSecs(750));
    state.pendingPulls.insert(QStringLiteral("chat.json"), kNoon.addMSecs(1));
    const QJsonObject precise = state.toJson().toObject();
    EXPECT_EQ(precise.value(QStringLiteral("pushedMTimes")).toObject(),
              (QJsonObject{{QStringLiteral("settings.json"), QStringLiteral("2026-03-01T11:59:00Z")}}));
    EXPECT_EQ(precise.value(QStringLiteral("pushedMTimesMillis")).toObject(),
              (QJsonObject{{QStringLiteral("settings.json"), 750}}));
    EXPECT_EQ(precise.value(QStringLiteral("pendingPullsMillis")).toObject(),
              (QJsonObject{{QStringLiteral("chat.json"), 1}}));
    EXPECT_EQ(SyncState::fromJson(QJsonDocument::fromJson(encodeJsonDocument(precise)).object()), state);

    // An entry without its part of a second (an older build's file, or a part that cannot be used)
    // stands for its whole second: it compares as that second's last millisecond, as those builds did.
    const SyncState older = SyncState::fromJson(QJsonDocument::fromJson(R"({
        "pushedMTimes": {"settings.json": "2026-03-01T11:59:00Z", "rules.json": "2026-03-01T11:59:00Z",
                         "chat.json": "2026-03-01T11:59:00Z", "usage.json": "2026-03-01T11:59:00Z"},
        "pushedMTimesMillis": {"rules.json": 1000, "chat.json": 2.5, "usage.json": 0, "memory.json": 3},
        "pendingPulls": {"chat.json": "2026-03-01T12:00:00Z"},
        "pendingPullsMillis": [1]})")
                                                    .object());
    EXPECT_EQ(older.pushedMTimes,
              (QMap<QString, QDateTime>{{QStringLiteral("settings.json"), kNoon.addMSecs(-60000 + 999)},
                                        {QStringLiteral("rules.json"), kNoon.addMSecs(-60000 + 999)},
                                        {QStringLiteral("chat.json"), kNoon.addMSecs(-60000 + 999)},
                                        {QStringLiteral("usage.json"), kNoon.addSecs(-60)}}));
    EXPECT_EQ(older.pendingPulls.value(QStringLiteral("chat.json")), kNoon.addMSecs(999));

    // A name that is no data file would become a path in the data folder: it is not kept.
    const SyncState read = SyncState::fromJson(
        QJsonDocument::fromJson(
            R"({"pendingPulls": {"../../.profile": "2026-03-01T12:00:00Z", "chat.json": "2026-03-01T12:00:00Z"}})")
            .object());
    EXPECT_EQ(read.pendingPulls.keys(), QStringList{QStringLiteral("chat.json")});

    for (const char* bad : {R"({"blobCount": "3"})", R"({"pushedMTimes": []})",
                            R"({"pendingPulls": {"chat.json": 5}})", R"({"lastSyncAt": "yesterday"})"}) {
        EXPECT_THROW(SyncState::fromJson(QJsonDocument::fromJson(bad).object()), DecodeError) << bad;
    }
}

TEST(SyncStatusTexts, ManualSyncAnswers) {
    struct Case {
        int blobs;
        bool staged;
        const char* text;
    };
    const Case cases[] = {
        {0, false, "everything up to date"},
        {3, false, "synced 3 files"},
        {3, true, "synced 3 files — pulled changes apply on next launch"},
        {0, true, "pulled changes apply on next launch"},
    };
    for (const Case& c : cases) {
        SyncState state;
        state.blobCount = c.blobs;
        if (c.staged)
            state.pendingPulls.insert(QStringLiteral("chat.json"), kNoon);
        EXPECT_EQ(SyncStatusText::afterSync(state), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(SyncStatusText::signInFirst(), QStringLiteral("Sign in to sync between computers"));
}

} // namespace
