#include "memory/DailySessionStore.h"

#include "MemoryFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("sessions.json");

class DailySessionStoreTest : public ::testing::Test {
protected:
    QList<DailySession> onDisk() const {
        return JSONFileStore(dir.file(kFile)).load<QList<DailySession>>().value_or(QList<DailySession>());
    }

    TempDataDir dir;
    LogCapture log;
    const QTimeZone berlin{QByteArrayLiteral("Europe/Berlin")};
};

TEST_F(DailySessionStoreTest, EmptyStoreChangesNothingAndWritesNothing) {
    DailySessionStore store(dir.path());
    EXPECT_FALSE(store.activeSession());
    EXPECT_FALSE(store.previousSession());
    EXPECT_FALSE(store.shouldRollOver(at("2025-03-09T12:00:00Z"), berlin));
    store.recordTurn(at("2025-03-07T10:00:00Z"));
    store.touch(at("2025-03-07T10:00:00Z"));
    store.linkObservation(uid(1));
    EXPECT_FALSE(store.finalizeActiveSession(QStringLiteral("s"), std::nullopt, std::nullopt,
                                             at("2025-03-07T10:00:00Z")));
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(store.sessions().isEmpty());
}

TEST_F(DailySessionStoreTest, ActiveSessionLifecycleIsPersisted) {
    DailySessionStore store(dir.path());
    // 23:30 UTC is already the next day in Berlin.
    const DailySession first = store.ensureActiveSession(at("2025-03-07T23:30:00Z"), berlin);
    EXPECT_EQ(first.dayKey, QStringLiteral("2025-03-08"));
    EXPECT_EQ(first.turnCount, 0);
    EXPECT_FALSE(first.previousSessionID);
    EXPECT_EQ(onDisk(), QList<DailySession>{first});

    // A second call returns the same session and does not write.
    QFile::remove(dir.file(kFile));
    EXPECT_EQ(store.ensureActiveSession(at("2025-03-09T12:00:00Z"), berlin), first);
    EXPECT_FALSE(dir.exists(kFile));

    store.recordTurn(at("2025-03-08T08:00:00Z"));
    store.recordTurn(at("2025-03-08T09:00:00Z"));
    store.touch(at("2025-03-08T10:00:00Z"));
    store.linkObservation(uid(5));
    store.linkObservation(uid(5));
    DailySession active = *store.activeSession();
    EXPECT_EQ(active.turnCount, 2);
    EXPECT_EQ(active.lastActivityAt, at("2025-03-08T10:00:00Z"));
    EXPECT_EQ(active.observationIDs, (QList<QUuid>{uid(5), uid(5)}));
    EXPECT_EQ(onDisk(), QList<DailySession>{active});

    const auto ended = store.finalizeActiveSession(QStringLiteral("A good day"), QStringLiteral("Editor 2h"),
                                                   uid(7), at("2025-03-08T23:00:00Z"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->endedAt, at("2025-03-08T23:00:00Z"));
    EXPECT_EQ(ended->lastActivityAt, at("2025-03-08T10:00:00Z"));
    EXPECT_EQ(ended->turnCount, 2);
    EXPECT_EQ(ended->dailySummaryID, uid(7));
    EXPECT_FALSE(store.activeSession());
    EXPECT_EQ(store.previousSession(), ended);

    const DailySession next = store.startNewSession(at("2025-03-09T07:00:00Z"), ended->id, berlin);
    EXPECT_EQ(next.previousSessionID, ended->id);
    EXPECT_EQ(store.activeSession(), next);
    EXPECT_EQ(store.sessions(), (QList<DailySession>{next, *ended}));
    EXPECT_EQ(DailySessionStore(dir.path()).sessions(), store.sessions());
}

TEST_F(DailySessionStoreTest, FinalizeWithAbsentTextsClearsThem) {
    DailySessionStore store(std::nullopt);
    DailySession old = session(1, "2025-03-07", "2025-03-07T08:00:00Z");
    old.summary = QStringLiteral("kept?");
    old.dailySummaryID = uid(3);
    store.adoptImportedSession(old);
    const auto ended =
        store.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, at("2025-03-07T20:00:00Z"));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->summary);
    EXPECT_FALSE(ended->dailySummaryID);
}

TEST_F(DailySessionStoreTest, CapAppliesOnlyToStartingANewSession) {
    QList<DailySession> ninety;
    for (int n = 1; n <= 90; ++n) {
        DailySession s = session(n, "2025-01-01", "2025-01-01T08:00:00Z");
        s.endedAt = at("2025-01-01T20:00:00Z");
        ninety << s;
    }
    JSONFileStore(dir.file(kFile)).save(ninety);

    DailySessionStore ensured(dir.path());
    ensured.ensureActiveSession(at("2025-04-01T08:00:00Z"), berlin);
    EXPECT_EQ(ensured.sessions().size(), 91);

    JSONFileStore(dir.file(kFile)).save(ninety);
    DailySessionStore started(dir.path());
    const DailySession fresh = started.startNewSession(at("2025-04-01T08:00:00Z"), uid(1), berlin);
    ASSERT_EQ(started.sessions().size(), 90);
    EXPECT_EQ(started.sessions().first(), fresh);
    EXPECT_EQ(started.sessions().last().id, uid(89));
    EXPECT_EQ(onDisk().size(), 90);
}

TEST_F(DailySessionStoreTest, AdoptOnlyIntoAnEmptyStore) {
    DailySessionStore store(dir.path());
    DailySession imported = session(1, "2025-02-01", "2025-02-01T08:00:00Z");
    imported.isImported = true;
    imported.endedAt = at("2025-02-01T09:00:00Z");
    store.adoptImportedSession(imported);
    EXPECT_EQ(store.sessions(), QList<DailySession>{imported});

    store.adoptImportedSession(session(2, "2025-02-02", "2025-02-02T08:00:00Z"));
    EXPECT_EQ(store.sessions(), QList<DailySession>{imported});
    EXPECT_EQ(onDisk(), QList<DailySession>{imported});

    store.deleteAll();
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_EQ(dir.read(kFile).trimmed(), QByteArray("[\n]"));
}

TEST_F(DailySessionStoreTest, PreviousSessionIsTheLatestStartedEndedOne) {
    QList<DailySession> list;
    for (const auto& [n, started] :
         {std::pair{1, "2025-03-05T08:00:00Z"}, std::pair{2, "2025-03-06T08:00:00Z"},
          std::pair{3, "2025-03-06T08:00:00Z"}, std::pair{4, "2025-03-04T08:00:00Z"}}) {
        DailySession s = session(n, "2025-03-06", started);
        s.endedAt = at("2025-03-06T20:00:00Z");
        list << s;
    }
    list.prepend(session(9, "2025-03-09", "2025-03-09T08:00:00Z")); // active, latest start
    JSONFileStore(dir.file(kFile)).save(list);
    DailySessionStore store(dir.path());
    ASSERT_TRUE(store.previousSession());
    EXPECT_EQ(store.previousSession()->id, uid(2));
}

TEST(SessionBoundary, RollsOverOnlyAfterADayChangeAndIdleTime) {
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    struct Case {
        const char* label;
        const char* dayKey;
        const char* lastActivity;
        const char* now;
        bool ended;
        double hours;
        bool expected;
    };
    const Case cases[] = {
        {"yesterday, idle exactly 5h", "2025-03-07", "2025-03-07T20:00:00Z", "2025-03-08T01:00:00Z", false, 5,
         true},
        {"yesterday, idle 4h59m", "2025-03-07", "2025-03-07T20:00:00Z", "2025-03-08T00:59:00Z", false, 5,
         false},
        {"yesterday, idle 5h less a second", "2025-03-07", "2025-03-07T20:00:00Z", "2025-03-08T00:59:59Z",
         false, 5, false},
        {"today, idle for a day's worth", "2025-03-08", "2025-03-07T23:00:00Z", "2025-03-08T22:00:00Z", false,
         5, false},
        {"ended session", "2025-03-01", "2025-03-01T20:00:00Z", "2025-03-08T12:00:00Z", true, 5, false},
        {"activity later than now", "2025-03-07", "2025-03-09T10:00:00Z", "2025-03-08T10:00:00Z", false, 5,
         false},
        // 23:30 UTC on the 8th is the 9th in Berlin: the local day decides.
        {"local day changed, UTC day not", "2025-03-08", "2025-03-08T12:00:00Z", "2025-03-08T23:30:00Z",
         false, 5, true},
        {"UTC day changed, local day not", "2025-03-08", "2025-03-07T23:30:00Z", "2025-03-08T22:00:00Z",
         false, 5, false},
        {"shorter threshold", "2025-03-07", "2025-03-07T22:00:00Z", "2025-03-08T00:00:00Z", false, 2, true},
    };
    for (const Case& c : cases) {
        DailySession s = session(1, c.dayKey, c.lastActivity);
        if (c.ended)
            s.endedAt = at(c.lastActivity);
        EXPECT_EQ(SessionBoundary::shouldRollOver(s, at(c.now), c.hours, berlin), c.expected) << c.label;
    }
}

TEST_F(DailySessionStoreTest, StoreRollsOverItsActiveSession) {
    DailySessionStore store(std::nullopt);
    store.ensureActiveSession(at("2025-03-07T18:00:00Z"), berlin);
    EXPECT_FALSE(store.shouldRollOver(at("2025-03-07T22:00:00Z"), berlin));
    EXPECT_FALSE(store.shouldRollOver(at("2025-03-07T22:59:59Z"), berlin));
    EXPECT_TRUE(store.shouldRollOver(at("2025-03-07T23:00:00Z"), berlin));
    store.recordTurn(at("2025-03-07T23:30:00Z"));
    EXPECT_FALSE(store.shouldRollOver(at("2025-03-08T04:29:59Z"), berlin));
    EXPECT_TRUE(store.shouldRollOver(at("2025-03-08T04:30:00Z"), berlin));

    DailySessionStore patient(std::nullopt, 8.0);
    patient.ensureActiveSession(at("2025-03-07T18:00:00Z"), berlin);
    EXPECT_FALSE(patient.shouldRollOver(at("2025-03-08T01:59:59Z"), berlin));
    EXPECT_TRUE(patient.shouldRollOver(at("2025-03-08T02:00:00Z"), berlin));
}

TEST_F(DailySessionStoreTest, UnreadableFileStartsEmptyAndFailedWritesAreLogged) {
    dir.write(kFile, R"([{"id":"00000000-0000-4000-8000-000000000001","dayKey":"2025-03-07",
        "startedAt":"2025-03-07T08:00:00Z","lastActivityAt":"2025-03-07T09:00:00Z","turnCount":3,
        "observationIDs":[]}])");
    DailySessionStore store(dir.path());
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("rurez: corrupt store sessions.json moved to sessions.json.corrupt-")));

    dir.write(QStringLiteral("blocked"), "a file where a folder should be");
    DailySessionStore blocked(dir.file(QStringLiteral("blocked/data")));
    const DailySession kept = blocked.ensureActiveSession(at("2025-03-07T08:00:00Z"), berlin);
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist sessions: ")), 1);
    EXPECT_EQ(blocked.activeSession(), kept);
}

} // namespace
