#include "ToolsFixture.h"

#include "core/Json.h"

#include <QCoroTimer>

#include <chrono>

using namespace wobblefen;
using namespace wobblefen::test;
using namespace std::chrono_literals;

namespace {

QCoro::Task<QString> textAfterAWhile(QString text) {
    co_await QCoro::sleepFor(20ms);
    co_return text;
}

QCoro::Task<QString> textNow(QString text) {
    co_return text;
}

MemoryToolCall toolCall(const char* name, const char* json = "{}") {
    return MemoryToolCall{QString::fromLatin1(name), args(json)};
}

const QString kRefused = QStringLiteral("refused: max 4 tool calls per request");

class MemoryToolExecutorTest : public ToolsFixture {
protected:
    // The rules tool answers `text`.
    void rulesAnswer(const QString& text) {
        executor->setProviders([text] { return textNow(text); }, {}, {});
    }
};

TEST_F(MemoryToolExecutorTest, AnEmptyBatchIsAnsweredWithNothingAndLeavesNoTrace) {
    EXPECT_TRUE(batch({}).isEmpty());
    EXPECT_TRUE(executor->log().isEmpty());
    EXPECT_EQ(executor->totalCalls(), 0);
}

TEST_F(MemoryToolExecutorTest, OnlyTheFirstFourCallsOfABatchRunWhateverTheirOutcome) {
    const QList<MemoryToolResult> results = batch({
        toolCall("rules_list"),
        toolCall("memory_find_notes", R"({"query":"gym","limit":5})"),
        toolCall("no_such_tool"),
        toolCall("memory_read_section"),
        toolCall("apps_list_sources"),
        toolCall("rules_list"),
    });
    EXPECT_EQ(
        results,
        (QList<MemoryToolResult>{
            {QStringLiteral("rules_list"), true, QStringLiteral("(rules unavailable)")},
            {QStringLiteral("memory_find_notes"), true, QStringLiteral("no memory notes matched")},
            {QStringLiteral("no_such_tool"), false, QStringLiteral("error: unknown tool: no_such_tool")},
            {QStringLiteral("memory_read_section"), false,
             QStringLiteral("error: missing required argument: path")},
            {QStringLiteral("apps_list_sources"), false, kRefused},
            {QStringLiteral("rules_list"), false, kRefused},
        }));
    EXPECT_EQ(executor->totalCalls(), 6);
    ASSERT_EQ(executor->log().size(), 6);
    EXPECT_EQ(executor->log()[1],
              (MemoryToolLogEntry{QStringLiteral("memory_find_notes"), QStringLiteral("limit=5, query=gym"),
                                  true, 23, clock.now()}));
    EXPECT_EQ(executor->log()[4].name, QStringLiteral("apps_list_sources"));
    EXPECT_FALSE(executor->log()[4].ok);
    EXPECT_EQ(executor->log()[4].resultBytes, kRefused.size());

    // Four failures still use up the batch.
    const QList<MemoryToolResult> failing = batch(QList<MemoryToolCall>(5, toolCall("Rules_List")));
    EXPECT_EQ(failing[3].text, QStringLiteral("error: unknown tool: Rules_List"));
    EXPECT_EQ(failing[4].text, kRefused);
    EXPECT_EQ(executor->totalCalls(), 11);
}

TEST_F(MemoryToolExecutorTest, CallsOfABatchRunInOrderAndSeeEarlierWrites) {
    const QList<MemoryToolResult> results = batch({
        toolCall("memory_add_observation", R"({"summary":"ran 5k"})"),
        toolCall("memory_search_observations", R"({"query":"5k"})"),
    });
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[1].text.contains(QLatin1String("ran 5k (source: librarianSynthesis)")))
        << results[1].text.toStdString();
}

TEST_F(MemoryToolExecutorTest, ResultTextsAreCutAtFourThousandCharactersAndErrorsNever) {
    rulesAnswer(QString(5000, u'x'));
    MemoryToolResult result = call(QStringLiteral("rules_list"));
    EXPECT_EQ(result.text, QString(4000, u'x'));
    EXPECT_EQ(executor->log().last().resultBytes, 4000);

    // 3,000 thumbs with a skin tone: 12,000 UTF-16 units and 24,000 bytes, but 3,000 characters.
    QString thumbs;
    for (int i = 0; i < 3000; ++i)
        thumbs += QStringLiteral("\U0001F44D\U0001F3FD");
    rulesAnswer(thumbs);
    result = call(QStringLiteral("rules_list"));
    EXPECT_EQ(result.text, thumbs);
    EXPECT_EQ(executor->log().last().resultBytes, 3000);

    const QString path(5000, u'p');
    result =
        call(QStringLiteral("memory_read_section"), QStringLiteral(R"({"path":"%1"})").arg(path).toUtf8());
    EXPECT_EQ(result.text, QStringLiteral("error: No reference section at path: ") + path);
    EXPECT_EQ(executor->log().last().resultBytes, result.text.size());
}

TEST_F(MemoryToolExecutorTest, TheLogKeepsTheNewestTwoHundredCalls) {
    for (int i = 0; i < 201; ++i)
        runTask(executor->execute(
            MemoryToolCall{QStringLiteral("rules_list"), {{QStringLiteral("n"), JSONValue(i)}}}));
    EXPECT_EQ(executor->totalCalls(), 201);
    ASSERT_EQ(executor->log().size(), 200);
    EXPECT_EQ(executor->log().first().argsSummary, QStringLiteral("n=1"));
    EXPECT_EQ(executor->log().last().argsSummary, QStringLiteral("n=200"));

    EXPECT_TRUE(executor->recentLog(0).isEmpty());
    EXPECT_EQ(executor->recentLog(500), executor->log());
    const QList<MemoryToolLogEntry> lastTwo = executor->recentLog(2);
    ASSERT_EQ(lastTwo.size(), 2);
    EXPECT_EQ(lastTwo[0].argsSummary, QStringLiteral("n=199"));
}

TEST_F(MemoryToolExecutorTest, ALogEntryHasExactlyItsFiveKeys) {
    const MemoryToolLogEntry entry{QStringLiteral("memory_find_notes"), QStringLiteral("query=gym"), true, 42,
                                   at("2026-03-10T09:00:00Z")};
    const QJsonObject json = entry.toJson().toObject();
    EXPECT_EQ(json.keys(),
              (QStringList{QStringLiteral("argsSummary"), QStringLiteral("name"), QStringLiteral("ok"),
                           QStringLiteral("resultBytes"), QStringLiteral("timestamp")}));
    EXPECT_EQ(json[QStringLiteral("timestamp")], QStringLiteral("2026-03-10T09:00:00Z"));
    EXPECT_EQ(MemoryToolLogEntry::fromJson(json), entry);
    QJsonObject partial = json;
    partial.remove(QStringLiteral("ok"));
    EXPECT_THROW(MemoryToolLogEntry::fromJson(partial), DecodeError);
}

TEST_F(MemoryToolExecutorTest, ASwappedRetrievalServesTheCallsThatStartAfterwards) {
    summaries.add(PeriodSummary{idWith("5e5e0001"),
                                PeriodType::day,
                                at("2024-05-01T00:00:00Z"),
                                at("2024-05-01T23:59:59Z"),
                                QStringLiteral("a day"),
                                {},
                                {},
                                {},
                                {},
                                at("2024-05-02T00:00:00Z")});
    sessions.ensureActiveSession(clock.now(), QTimeZone::utc());
    EXPECT_TRUE(call(QStringLiteral("memory_list_period_summaries")).text.endsWith(QLatin1String(": a day")));

    ReferenceMemoryStore otherReference{std::nullopt};
    ObservationStore otherObservations{std::nullopt};
    PeriodSummaryStore otherSummaries{std::nullopt};
    DailySessionStore otherSessions{std::nullopt};
    executor->swapRetrieval(std::make_shared<NativeMemoryRetrieval>(
        otherReference, otherObservations, otherSummaries, otherSessions, *memory,
        [] { return textNow(QStringLiteral("live situation")); }));
    EXPECT_EQ(call(QStringLiteral("memory_list_period_summaries")).text,
              QStringLiteral("no period summaries yet"));
    EXPECT_EQ(call(QStringLiteral("memory_get_daily_session")).text,
              QStringLiteral("error: No active daily session"));
    EXPECT_EQ(call(QStringLiteral("memory_get_active_context")).text, QStringLiteral("live situation"));
    executor->swapRetrieval(retrieval);
}

TEST_F(MemoryToolExecutorTest, InstalledProvidersGetTheArgumentsAsRead) {
    QList<std::tuple<QString, std::optional<QString>, std::optional<int>>> asked;
    executor->setVovDataProviders([] { return textNow(QStringLiteral("- notes: /home/me/notes")); },
                                  [&asked](QString source, std::optional<QString> subpath) {
                                      asked << std::tuple{source, subpath, std::optional<int>()};
                                      return textNow(QStringLiteral("listing"));
                                  },
                                  [&asked](QString source, QString path, std::optional<int> tailLines) {
                                      asked << std::tuple{source, std::optional<QString>(path), tailLines};
                                      return textNow(QStringLiteral("contents"));
                                  });
    executor->setProviders([] { return textNow(QStringLiteral("no rules yet")); },
                           [] { return textNow(QStringLiteral("no interventions")); }, {});

    EXPECT_EQ(call(QStringLiteral("apps_list_sources")).text, QStringLiteral("- notes: /home/me/notes"));
    EXPECT_EQ(call(QStringLiteral("rules_list")).text, QStringLiteral("no rules yet"));
    EXPECT_EQ(call(QStringLiteral("interventions_recent")).text, QStringLiteral("no interventions"));
    EXPECT_EQ(call(QStringLiteral("apps_list_files"), R"({"source":"Notes","subpath":""})").text,
              QStringLiteral("listing"));
    call(QStringLiteral("apps_list_files"), R"({"source":"Notes","subpath":"a/b"})");
    EXPECT_EQ(
        call(QStringLiteral("apps_read_file"), R"({"source":"notes","path":"a.md","tailLines":5000})").text,
        QStringLiteral("contents"));
    call(QStringLiteral("apps_read_file"), R"({"source":"notes","path":"a.md"})");
    call(QStringLiteral("apps_read_file"), R"({"source":"notes","path":"a.md","tailLines":"10"})");
    call(QStringLiteral("apps_read_file"), R"({"source":"notes","path":"a.md","tailLines":0})");
    EXPECT_EQ(call(QStringLiteral("apps_list_files"), R"({"subpath":"a"})").text,
              QStringLiteral("error: missing required argument: source"));

    using Asked = std::tuple<QString, std::optional<QString>, std::optional<int>>;
    EXPECT_EQ(asked, (QList<Asked>{
                         {QStringLiteral("Notes"), std::nullopt, std::nullopt},
                         {QStringLiteral("Notes"), QStringLiteral("a/b"), std::nullopt},
                         {QStringLiteral("notes"), QStringLiteral("a.md"), 1000},
                         {QStringLiteral("notes"), QStringLiteral("a.md"), std::nullopt},
                         {QStringLiteral("notes"), QStringLiteral("a.md"), std::nullopt},
                         {QStringLiteral("notes"), QStringLiteral("a.md"), 1},
                     }));
}

TEST_F(MemoryToolExecutorTest, AnExecutorThatGoesMidBatchAnswersTheRestAsUnavailable) {
    executor->setProviders([] { return textAfterAWhile(QStringLiteral("rules")); }, {}, {});
    QCoro::Task<QList<MemoryToolResult>> pending =
        executor->executeAll({toolCall("rules_list"), toolCall("rules_list")});
    executor.reset();
    const QList<MemoryToolResult> results = runTask(std::move(pending));
    EXPECT_EQ(results, QList<MemoryToolResult>(
                           2, MemoryToolResult{QStringLiteral("rules_list"), false,
                                               QStringLiteral("error: memory tools unavailable")}));
}

} // namespace
