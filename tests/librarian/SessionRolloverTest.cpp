#include "LibrarianFixture.h"

#include "chat/ChatHistoryStore.h"
#include "librarian/SessionRolloverService.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace wobblefen;
using namespace wobblefen::test;
using namespace std::chrono_literals;

namespace {

class SessionRolloverTest : public LibrarianFixture {
protected:
    void SetUp() override {
        clock.setTimeZone(QTimeZone::utc());
        clock.set(at("2026-03-10T09:00:00Z"));
        open();
        provider.reset(); // the deterministic closeout and roll-up
        rollover = std::make_unique<SessionRolloverService>(sessions, history, observations, summaries,
                                                            *service, dir.path(), clock);
        // Yesterday's session, idle since 01:00: five hours have passed since at 06:00.
        sessions.startNewSession(at("2026-03-09T08:00:00Z"), std::nullopt, QTimeZone::utc());
        sessions.touch(at("2026-03-10T01:00:00Z"));
    }

    RolloverOutcome rollIfNeeded(const char* now) {
        return runTask(rollover->rolloverIfNeeded(at(now), QTimeZone::utc()));
    }

    ChatMessage say(const QString& text) {
        ChatMessage m(QUuid::createUuid(), ChatMessage::Role::user, text, at("2026-03-09T09:00:00Z"), false);
        history.append(m);
        return m;
    }

    // `count` unsummarised day summaries before the session's day.
    void seedDailies(int count) {
        for (int n = 0; n < count; ++n) {
            PeriodSummary p;
            p.id = QUuid::createUuid();
            p.periodType = PeriodType::day;
            p.startDate = at("2026-02-01T08:00:00Z").addDays(n);
            p.endDate = p.startDate.addSecs(3600);
            p.summary = QStringLiteral("day %1").arg(n);
            p.createdAt = p.endDate;
            summaries.add(p);
        }
    }

    DailySessionStore sessions{dir.path(), DailySessionStore::kDefaultInactivityHours, clock};
    ChatHistoryStore history{dir.path()};
    PeriodSummaryStore summaries{dir.path()};
    std::unique_ptr<SessionRolloverService> rollover;
};

} // namespace

TEST_F(SessionRolloverTest, AnIdleSessionOfYesterdayIsClosedArchivedAndFollowed) {
    const DailySession closing = *sessions.activeSession();
    const ChatMessage said = say(QStringLiteral("remember the milk"));
    const DatedObservation seen =
        observations.add(DatedObservation{.id = noteID(1),
                                          .occurredAt = at("2026-03-09T10:00:00Z"),
                                          .recordedAt = at("2026-03-09T10:00:00Z"),
                                          .summary = QStringLiteral("Wrote a report")});
    DatedObservation old{.id = noteID(2),
                         .occurredAt = at("2026-02-01T10:00:00Z"),
                         .recordedAt = at("2026-02-01T10:00:00Z"),
                         .summary = QStringLiteral("Old")};
    old.archivedIntoPeriodID = noteID(99);
    observations.add(old);

    EXPECT_EQ(rollIfNeeded("2026-03-10T05:59:00Z"), RolloverOutcome()) << "idle under five hours";
    EXPECT_EQ(rollIfNeeded("2026-03-10T06:00:00Z"), (RolloverOutcome{true, true}));

    ASSERT_EQ(summaries.summaries().size(), 1);
    const PeriodSummary day = summaries.summaries().first();
    EXPECT_EQ(day.summary,
              QStringLiteral("1 chat turns, 1 observations recorded. First noted: Wrote a report"));
    EXPECT_EQ(day.startDate, closing.startedAt);
    EXPECT_EQ(day.endDate, at("2026-03-10T06:00:00Z"));
    EXPECT_EQ(day.sourceObservationIDs, QList<QUuid>{seen.id});
    EXPECT_EQ(observations.withIDs({seen.id}).value(0).archivedIntoPeriodID, day.id);
    EXPECT_TRUE(observations.withIDs({old.id}).isEmpty()) << "archived over 30 days ago";

    ASSERT_EQ(sessions.sessions().size(), 2);
    const DailySession ended = sessions.sessions()[1];
    EXPECT_EQ(ended.id, closing.id);
    EXPECT_EQ(ended.endedAt, at("2026-03-10T06:00:00Z"));
    EXPECT_EQ(ended.dailySummaryID, day.id);
    EXPECT_EQ(ended.summary, day.summary);
    const DailySession next = *sessions.activeSession();
    EXPECT_EQ(next.dayKey, QStringLiteral("2026-03-10"));
    EXPECT_EQ(next.previousSessionID, closing.id);

    EXPECT_TRUE(history.messages().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isWriting(); }, 60'000));
    EXPECT_TRUE(ChatHistoryStore(dir.path()).messages().isEmpty());
    const QString archive = dir.file(SessionRolloverService::archiveFileName(closing));
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith(
        QStringLiteral("chat-2026-03-09-") + closing.id.toString(QUuid::WithoutBraces).left(8).toUpper()));
    EXPECT_EQ(JSONFileStore(archive).load<QList<ChatMessage>>(), QList<ChatMessage>{said});
    EXPECT_EQ(rollover->lastRolloverAt(), at("2026-03-10T06:00:00Z"));

    EXPECT_EQ(rollIfNeeded("2026-03-10T23:00:00Z"), RolloverOutcome()) << "the new session is of today";
}

TEST_F(SessionRolloverTest, SevenWaitingDaysMakeOneWeek) {
    struct Case {
        int before; // dailies waiting before the rollover adds its own
        int weeks;
        int leftWaiting;
    };
    for (const Case c : {Case{5, 0, 6}, Case{6, 1, 0}, Case{8, 1, 2}}) {
        SCOPED_TRACE(c.before);
        summaries.deleteAll();
        sessions.deleteAll();
        sessions.startNewSession(at("2026-03-09T08:00:00Z"), std::nullopt, QTimeZone::utc());
        seedDailies(c.before);
        const QList<PeriodSummary> oldest =
            summaries.list(PeriodType::day, std::nullopt, std::nullopt).first(std::min(c.before, 7));
        runTask(rollover->forceRollover(at("2026-03-10T06:00:00Z"), QTimeZone::utc()));

        const QList<PeriodSummary> weeks = summaries.list(PeriodType::week, std::nullopt, std::nullopt);
        ASSERT_EQ(weeks.size(), c.weeks);
        EXPECT_EQ(summaries.unsummarizedDailies().size(), c.leftWaiting);
        if (c.weeks) {
            EXPECT_EQ(weeks[0].sourceDailySummaryIDs.size(), 7);
            EXPECT_EQ(weeks[0].sourceDailySummaryIDs.first(), oldest.first().id);
            EXPECT_EQ(weeks[0].startDate, oldest.first().startDate);
            EXPECT_TRUE(weeks[0].summary.startsWith(QStringLiteral("[2026-02-01T08:00:00Z] day 0\n")));
        }
    }
}

TEST_F(SessionRolloverTest, ASecondRolloverWhileOneWaitsDoesNothing) {
    rollover->setActivitySummaryProvider([](QDateTime, QDateTime) -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(50ms);
        co_return QStringLiteral("Coding");
    });
    QCoro::Task<RolloverOutcome> first =
        rollover->forceRollover(at("2026-03-10T06:00:00Z"), QTimeZone::utc());
    EXPECT_TRUE(rollover->isRollingOver());
    EXPECT_EQ(runTask(rollover->forceRollover(at("2026-03-10T06:00:01Z"), QTimeZone::utc())),
              RolloverOutcome());
    EXPECT_EQ(runTask(std::move(first)), (RolloverOutcome{true, true}));
    EXPECT_EQ(summaries.summaries().size(), 1);
    EXPECT_EQ(sessions.sessions().size(), 2);
    EXPECT_EQ(sessions.sessions()[1].activitySummary, QStringLiteral("Coding"));
    EXPECT_TRUE(sessions.activeSession()->isActive());
}

TEST_F(SessionRolloverTest, AChatWhoseArchiveFailsStaysLive) {
    const QString blocked = dir.file(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    rollover = std::make_unique<SessionRolloverService>(sessions, history, observations, summaries, *service,
                                                        blocked, clock);
    say(QStringLiteral("keep me"));
    EXPECT_EQ(runTask(rollover->forceRollover(at("2026-03-10T06:00:00Z"), QTimeZone::utc())),
              (RolloverOutcome{true, true}));
    EXPECT_EQ(history.messages().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: failed to archive chat: ")));
    EXPECT_EQ(sessions.sessions().size(), 2) << "the rest of the rollover went on";
}

TEST_F(SessionRolloverTest, OldDayArchivesAreSwept) {
    const auto write = [this](const QString& name, const QDateTime& modified) {
        QFile f(dir.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[]");
        f.flush();
        EXPECT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    clock.set(now);
    write(QStringLiteral("chat-2026-01-01-AAAAAAAA.json"), now.addDays(-31));
    write(QStringLiteral("chat-2026-02-20-BBBBBBBB.json"), now.addDays(-29));
    write(QStringLiteral("notes-old.json"), now.addDays(-60));
    write(QStringLiteral("chat-old.txt"), now.addDays(-60));
    say(QStringLiteral("hi"));
    runTask(rollover->forceRollover(now, QTimeZone::utc()));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("chat-2026-01-01-AAAAAAAA.json"))));
    for (const char* kept : {"chat-2026-02-20-BBBBBBBB.json", "notes-old.json", "chat-old.txt"})
        EXPECT_TRUE(QFile::exists(dir.file(QString::fromLatin1(kept)))) << kept;
}
