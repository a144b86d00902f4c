#include "memory/PeriodSummaryStore.h"

#include "MemoryFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("summaries.json");

QList<int> numbers(const QList<PeriodSummary>& list) {
    QList<int> out;
    for (const PeriodSummary& s : list)
        out << int(s.id.toString(QUuid::WithoutBraces).right(12).toInt());
    return out;
}

class PeriodSummaryStoreTest : public ::testing::Test {
protected:
    TempDataDir dir;
    LogCapture log;
};

TEST_F(PeriodSummaryStoreTest, ListsByOverlappingRange) {
    PeriodSummaryStore store(dir.path());
    store.add(periodSummary(1, PeriodType::day, "2025-03-07T00:00:00Z", "2025-03-07T23:59:00Z"));
    store.add(periodSummary(2, PeriodType::week, "2025-03-01T00:00:00Z", "2025-03-07T23:59:00Z", {uid(1)}));
    store.add(periodSummary(3, PeriodType::day, "2025-03-05T00:00:00Z", "2025-03-05T23:59:00Z"));
    store.add(periodSummary(4, PeriodType::day, "2025-03-07T00:00:00Z", "2025-03-07T22:00:00Z"));
    using Opt = std::optional<QDateTime>;
    using Type = std::optional<PeriodType>;
    struct Case {
        const char* label;
        Type type;
        Opt from, to;
        QList<int> expected;
    };
    const Case cases[] = {
        {"everything by start, ties in adding order", {}, {}, {}, {2, 3, 1, 4}},
        {"dailies", PeriodType::day, {}, {}, {3, 1, 4}},
        {"weeklies", PeriodType::week, {}, {}, {2}},
        {"range starting at an end", PeriodType::day, at("2025-03-07T23:59:00Z"), {}, {1}},
        {"range starting a second after the end", PeriodType::day, at("2025-03-07T23:59:01Z"), {}, {}},
        {"range ending at a start", {}, {}, at("2025-03-05T00:00:00Z"), {2, 3}},
        {"range ending a second before a start", {}, {}, at("2025-03-04T23:59:59Z"), {2}},
        {"closed range", PeriodType::day, at("2025-03-06T00:00:00Z"), at("2025-03-07T12:00:00Z"), {1, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numbers(store.list(c.type, c.from, c.to)), c.expected) << c.label;
    EXPECT_EQ(PeriodSummaryStore(dir.path()).summaries(), store.summaries());
}

TEST_F(PeriodSummaryStoreTest, LatestAndLookup) {
    PeriodSummaryStore store(std::nullopt);
    EXPECT_FALSE(store.latestDaily());
    store.add(periodSummary(1, PeriodType::day, "2025-03-06T00:00:00Z", "2025-03-06T23:59:00Z"));
    store.add(periodSummary(2, PeriodType::day, "2025-03-07T00:00:00Z", "2025-03-07T23:59:00Z"));
    store.add(periodSummary(3, PeriodType::day, "2025-03-07T00:00:00Z", "2025-03-07T23:00:00Z"));
    store.add(periodSummary(4, PeriodType::day, "2025-03-05T00:00:00Z", "2025-03-05T23:59:00Z"));
    EXPECT_EQ(store.latestDaily()->id, uid(2));
    EXPECT_FALSE(store.latestWeekly());

    PeriodSummary again = periodSummary(1, PeriodType::week, "2025-03-01T00:00:00Z", "2025-03-07T23:59:00Z");
    store.add(again);
    EXPECT_EQ(store.withID(uid(1))->periodType, PeriodType::day);
    EXPECT_EQ(store.latestWeekly(), again);
    EXPECT_FALSE(store.withID(uid(99)));
}

TEST_F(PeriodSummaryStoreTest, WeeklyRollupCountsWaitingDailies) {
    PeriodSummaryStore store(dir.path());
    const char* starts[] = {"2025-03-03T00:00:00Z", "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z",
                            "2025-03-04T00:00:00Z", "2025-03-05T00:00:00Z", "2025-03-01T00:00:00Z"};
    for (int n = 1; n <= 6; ++n)
        store.add(periodSummary(n, PeriodType::day, starts[n - 1], "2025-03-09T00:00:00Z"));
    EXPECT_EQ(numbers(store.unsummarizedDailies()), (QList<int>{2, 6, 3, 1, 4, 5}));
    EXPECT_FALSE(store.needsWeeklyRollup());
    store.add(periodSummary(7, PeriodType::day, "2025-03-06T00:00:00Z", "2025-03-06T23:59:00Z"));
    EXPECT_TRUE(store.needsWeeklyRollup());

    store.add(periodSummary(20, PeriodType::week, "2025-03-01T00:00:00Z", "2025-03-07T23:59:00Z",
                            {uid(2), uid(3), uid(99)}));
    EXPECT_EQ(numbers(store.unsummarizedDailies()), (QList<int>{6, 1, 4, 5, 7}));
    EXPECT_FALSE(store.needsWeeklyRollup());

    store.deleteAll();
    EXPECT_TRUE(store.summaries().isEmpty());
    PeriodSummaryStore empty(dir.file(QStringLiteral("other")));
    empty.deleteAll();
    EXPECT_EQ(dir.read(QStringLiteral("other/summaries.json")).trimmed(), QByteArray("[\n]"));
}

TEST_F(PeriodSummaryStoreTest, FractionalDateSetsTheFileAside) {
    PeriodSummaryStore store(dir.path());
    store.add(periodSummary(1, PeriodType::day, "2025-03-06T00:00:00Z", "2025-03-06T23:59:00Z"));
    QByteArray bytes = dir.read(kFile);
    bytes.replace("2025-03-06T23:59:00Z", "2025-03-06T23:59:00.500Z");
    dir.write(kFile, bytes);
    EXPECT_TRUE(PeriodSummaryStore(dir.path()).summaries().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: corrupt store summaries.json moved to")));

    dir.write(QStringLiteral("blocked"), "x");
    PeriodSummaryStore blocked(dir.file(QStringLiteral("blocked/data")));
    const PeriodSummary added =
        periodSummary(2, PeriodType::day, "2025-03-06T00:00:00Z", "2025-03-06T23:59:00Z");
    EXPECT_EQ(blocked.add(added), added);
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist summaries: ")), 1);
    EXPECT_EQ(blocked.summaries(), QList<PeriodSummary>{added});
}

} // namespace
