#include "LibrarianFixture.h"

#include "llm/Prompts.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

DatedObservation observation(int n) {
    DatedObservation o;
    o.id = noteID(100 + n);
    o.occurredAt = at("2026-03-09T08:00:00Z").addSecs(60 * n);
    o.recordedAt = o.occurredAt;
    o.summary = QStringLiteral("Seen %1").arg(n);
    return o;
}

QList<DatedObservation> observationsUpTo(int count) {
    QList<DatedObservation> list;
    for (int n = 1; n <= count; ++n)
        list << observation(n);
    return list;
}

ChatMessage message(ChatMessage::Role role, const QString& text) {
    return ChatMessage(QUuid::createUuid(), role, text, at("2026-03-09T10:00:00Z"), false);
}

PeriodSummary daily(int day, const QString& summary, QStringList highlights, QStringList unresolved) {
    PeriodSummary p;
    p.id = noteID(200 + day);
    p.periodType = PeriodType::day;
    p.startDate = at("2026-03-01T00:00:00Z").addDays(day);
    p.endDate = p.startDate.addDays(1);
    p.summary = summary;
    p.chronologicalHighlights = std::move(highlights);
    p.unresolvedIntent = std::move(unresolved);
    p.createdAt = p.endDate;
    return p;
}

class LibrarianSummariesTest : public LibrarianFixture {
protected:
    DailySession session() const {
        DailySession s;
        s.id = noteID(300);
        s.dayKey = QStringLiteral("2026-03-09");
        s.startedAt = at("2026-03-09T07:00:00Z");
        s.lastActivityAt = s.startedAt;
        return s;
    }

    DailyCloseout closeout(QList<ChatMessage> window, QList<DatedObservation> observations) {
        return runTask(service->closeDailySession(session(), std::move(window), std::move(observations),
                                                  QStringLiteral("Coding 3 h"), {QStringLiteral("ship it")}));
    }
};

} // namespace

TEST_F(LibrarianSummariesTest, WithoutAProviderTheDayIsSummarisedFromItself) {
    open();
    provider.reset();
    EXPECT_EQ(closeout({}, {}),
              (DailyCloseout{QStringLiteral("0 chat turns, 0 observations recorded."), {}, {}}));

    const QList<ChatMessage> window{message(ChatMessage::Role::system, QStringLiteral("s")),
                                    message(ChatMessage::Role::user, QStringLiteral("u")),
                                    message(ChatMessage::Role::assistant, QStringLiteral("a"))};
    const DailyCloseout twelve = closeout(window, observationsUpTo(12));
    EXPECT_EQ(twelve.summary, QStringLiteral("2 chat turns, 12 observations recorded. First noted: Seen 1"));
    ASSERT_EQ(twelve.highlights.size(), 8);
    EXPECT_EQ(twelve.highlights.first(), QStringLiteral("[2026-03-09T08:05:00Z] Seen 5"));
    EXPECT_EQ(twelve.highlights.last(), QStringLiteral("[2026-03-09T08:12:00Z] Seen 12"));
    EXPECT_TRUE(twelve.unfinishedIntent.isEmpty());
    EXPECT_EQ(server.requests().size(), 0);
    EXPECT_FALSE(service->lastRunAt() || service->lastError());
    EXPECT_TRUE(log.lines().isEmpty());

    EXPECT_EQ(runTask(service->weeklyRollup({})), WeeklyRollupResult());
    const WeeklyRollupResult week = runTask(
        service->weeklyRollup({daily(1, QStringLiteral("Mon"), {QStringLiteral("h1")},
                                     {QStringLiteral("zeta"), QStringLiteral("alpha")}),
                               daily(2, QStringLiteral("Tue"), {QStringLiteral("h2"), QStringLiteral("h3")},
                                     {QStringLiteral("alpha")})}));
    EXPECT_EQ(week,
              (WeeklyRollupResult{QStringLiteral("[2026-03-02T00:00:00Z] Mon\n[2026-03-03T00:00:00Z] Tue"),
                                  {QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3")},
                                  {QStringLiteral("alpha"), QStringLiteral("zeta")}}));
}

TEST_F(LibrarianSummariesTest, TheCloseoutAsksOnceAndReadsTheAnswer) {
    open();
    answer(QStringLiteral(
        "Here you go: {\"dailySummary\": \"Good day\", \"chronologicalHighlights\": [\" a \"],"
        " \"unfinishedIntent\": [{\"text\": \"  call Bo \", \"kind\": \"decision\"},"
        " {\"text\": \"x\", \"kind\": \"Goal\"}, {\"text\": \"y\"}, {\"text\": \"   \"}]} bye"));
    const DailyCloseout result =
        closeout({message(ChatMessage::Role::user, QStringLiteral("hi"))}, observationsUpTo(1));
    EXPECT_EQ(result, (DailyCloseout{QStringLiteral("Good day"),
                                     {QStringLiteral(" a ")},
                                     {{QStringLiteral("call Bo"), IntentKind::decision},
                                      {QStringLiteral("x"), IntentKind::task},
                                      {QStringLiteral("y"), IntentKind::task}}}));
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = lastBody();
    EXPECT_EQ(body[QStringLiteral("max_tokens")].toInt(),
              2 * LibrarianCollaborators::defaultConfig().maxOutputTokens);
    EXPECT_EQ(body[QStringLiteral("response_format")][QStringLiteral("json_schema")][QStringLiteral("name")],
              QStringLiteral("daily_closeout"));
    EXPECT_EQ(promptOf(body),
              Prompts::dailyCloseout(QStringLiteral("2026-03-09"),
                                     QStringLiteral("[2026-03-09T10:00:00Z] user: hi"),
                                     QStringLiteral("[2026-03-09T08:01:00Z] Seen 1"),
                                     QStringLiteral("Coding 3 h"), {QStringLiteral("ship it")}));
    EXPECT_EQ(service->lastRunAt(), clock.now());
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);
}

TEST_F(LibrarianSummariesTest, AnUnusableAnswerGivesTheFallbackWhole) {
    const DailyCloseout fallback{QStringLiteral("F"), {QStringLiteral("fh")}, {}};
    const char* const closeouts[] = {
        "no json at all",
        R"({"dailySummary": "", "chronologicalHighlights": ["kept?"], "unfinishedIntent": [{"text": "t"}]})",
        R"({"chronologicalHighlights": ["h"]})",
        R"({"dailySummary": "S", "unfinishedIntent": [{"kind": "task"}]})",
        R"({"dailySummary": 3})",
    };
    for (const char* text : closeouts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LibrarianService::parseCloseout(QString::fromUtf8(text), fallback), fallback);
    }
    EXPECT_EQ(LibrarianService::parseCloseout(QStringLiteral(R"({"dailySummary": "  "})"), fallback).summary,
              QStringLiteral("  "));

    const WeeklyRollupResult weekFallback{QStringLiteral("W"), {}, {QStringLiteral("u")}};
    for (const char* text : {"[]", R"({"summary": ""})", R"({"summary": "S", "unresolvedIntent": [1]})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LibrarianService::parseWeeklyRollup(QString::fromUtf8(text), weekFallback), weekFallback);
    }
    EXPECT_EQ(LibrarianService::parseWeeklyRollup(QStringLiteral(R"({"summary": "S"})"), weekFallback),
              (WeeklyRollupResult{QStringLiteral("S"), {}, {}}));

    // An answer the parser sets aside still counts as a run; a failed request does not.
    open();
    answer(QStringLiteral("{}"));
    EXPECT_EQ(closeout({}, {}).summary, QStringLiteral("0 chat turns, 0 observations recorded."));
    EXPECT_EQ(service->lastRunAt(), clock.now());
    EXPECT_FALSE(service->lastError());
}

TEST_F(LibrarianSummariesTest, AFailedRequestIsLoggedAndFallsBack) {
    open();
    server.replyStatus(422, "no");
    server.replyStatus(500, "down");
    const WeeklyRollupResult week = runTask(service->weeklyRollup({daily(1, QStringLiteral("Mon"), {}, {})}));
    EXPECT_EQ(week.summary, QStringLiteral("[2026-03-02T00:00:00Z] Mon"));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].json().toObject()[QStringLiteral("max_tokens")].toInt(),
              2 * LibrarianCollaborators::defaultConfig().maxOutputTokens);
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 500: down"));
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: librarian weekly rollup failed: API error 500: down")));
    EXPECT_EQ(promptOf(requests[0].json().toObject()),
              Prompts::weeklyRollup(QStringLiteral("## 2026-03-02T00:00:00Z\nMon")));
}
