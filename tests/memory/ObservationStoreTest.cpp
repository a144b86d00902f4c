#include "memory/ObservationStore.h"

#include "MemoryFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("observations.json");

QList<int> numbers(const QList<DatedObservation>& list) {
    QList<int> out;
    for (const DatedObservation& o : list)
        out << int(o.id.toString(QUuid::WithoutBraces).right(12).toInt());
    return out;
}

class ObservationStoreTest : public ::testing::Test {
protected:
    // 1..6 in adding order; 4 and 5 occur at the same instant.
    void fill(ObservationStore& store) {
        store.add(observation(1, "2025-03-01T08:00:00Z", QStringLiteral("Went running before class"),
                              {QStringLiteral("work")}));
        store.add(observation(2, "2025-03-03T08:00:00Z", QStringLiteral("Running later than planned"),
                              {QStringLiteral("WORK"), QStringLiteral("health")}));
        store.add(observation(3, "2025-03-02T08:00:00Z", QStringLiteral("Skipped the gym"),
                              {QStringLiteral("health")}));
        store.add(observation(4, "2025-03-05T08:00:00Z", QStringLiteral("Met tutor about exams")));
        store.add(observation(5, "2025-03-05T08:00:00Z", QStringLiteral("Met tutor again")));
        store.add(observation(6, "2025-03-04T08:00:00Z", QStringLiteral("Planned the week"),
                              {QStringLiteral("work ")}));
    }

    TempDataDir dir;
    LogCapture log;
};

TEST_F(ObservationStoreTest, Search) {
    ObservationStore store(dir.path());
    fill(store);
    using Opt = std::optional<QDateTime>;
    struct Case {
        const char* label;
        std::optional<QString> query;
        Opt from, to;
        QStringList tags;
        int limit;
        QList<int> expected;
    };
    const Case cases[] = {
        {"everything, newest first, ties in adding order", std::nullopt, {}, {}, {}, 10, {4, 5, 6, 2, 3, 1}},
        {"limit", std::nullopt, {}, {}, {}, 2, {4, 5}},
        {"limit 0 gives one", std::nullopt, {}, {}, {}, 0, {4}},
        {"limit -5 gives one", std::nullopt, {}, {}, {}, -5, {4}},
        {"blank query", QStringLiteral("  \n "), {}, {}, {}, 10, {4, 5, 6, 2, 3, 1}},
        {"words inside longer words, all must match", QStringLiteral("Run  Late"), {}, {}, {}, 10, {2}},
        {"one word", QStringLiteral("RUN"), {}, {}, {}, 10, {2, 1}},
        {"words in any order", QStringLiteral("exams tutor"), {}, {}, {}, 10, {4}},
        {"words are matched in tags too", QStringLiteral("health"), {}, {}, {}, 10, {2, 3}},
        {"tag ignores case", std::nullopt, {}, {}, {QStringLiteral("Work")}, 10, {2, 1}},
        {"tag is not trimmed", std::nullopt, {}, {}, {QStringLiteral("work ")}, 10, {6}},
        {"tag is whole", std::nullopt, {}, {}, {QStringLiteral("wor")}, 10, {}},
        {"any of the tags",
         std::nullopt,
         {},
         {},
         {QStringLiteral("health"), QStringLiteral("nope")},
         10,
         {2, 3}},
        {"inclusive date range",
         std::nullopt,
         at("2025-03-02T08:00:00Z"),
         at("2025-03-04T08:00:00Z"),
         {},
         10,
         {6, 2, 3}},
        {"open lower bound", std::nullopt, {}, at("2025-03-02T07:59:59Z"), {}, 10, {1}},
        {"open upper bound", std::nullopt, at("2025-03-05T08:00:00Z"), {}, {}, 10, {4, 5}},
        {"all filters together",
         QStringLiteral("running"),
         at("2025-03-02T00:00:00Z"),
         {},
         {QStringLiteral("work")},
         10,
         {2}},
        {"no match", QStringLiteral("swimming"), {}, {}, {}, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numbers(store.search(c.query, c.from, c.to, c.tags, c.limit)), c.expected) << c.label;
}

TEST_F(ObservationStoreTest, RangesAndIdsAreOldestFirst) {
    ObservationStore store(std::nullopt);
    fill(store);
    EXPECT_EQ(numbers(store.observations(std::nullopt, std::nullopt)), (QList<int>{1, 3, 2, 6, 4, 5}));
    EXPECT_EQ(numbers(store.observations(at("2025-03-03T08:00:00Z"), at("2025-03-05T08:00:00Z"))),
              (QList<int>{2, 6, 4, 5}));
    EXPECT_EQ(numbers(store.withIDs({uid(5), uid(2), uid(99), uid(2)})), (QList<int>{2, 5}));
    EXPECT_EQ(store.count(), 6);
}

TEST_F(ObservationStoreTest, AddBuildsAFreshObservationAndKeepsDuplicates) {
    ObservationStore store(dir.path());
    const DatedObservation built =
        store.add(QStringLiteral(" Raw "), {QStringLiteral("fact")}, QStringLiteral("inf"), std::nullopt,
                  ObservationSource::intervention, {QStringLiteral(" Tag ")}, {uid(8)},
                  {QStringLiteral("a.b")}, at("2025-03-07T08:00:00Z"), at("2025-03-07T09:00:00Z"));
    EXPECT_FALSE(built.id.isNull());
    EXPECT_EQ(built.summary, QStringLiteral(" Raw "));
    EXPECT_EQ(built.tags, QStringList{QStringLiteral(" Tag ")});
    EXPECT_FALSE(built.archivedIntoPeriodID);

    const DatedObservation twice = observation(2, "2025-03-06T08:00:00Z");
    store.add(twice);
    store.add(twice);
    EXPECT_EQ(ObservationStore(dir.path()).observations(), (QList<DatedObservation>{built, twice, twice}));
    store.remove(uid(2));
    EXPECT_EQ(store.observations(), QList<DatedObservation>{built});
    EXPECT_EQ(numbers(store.search(QStringLiteral("seen"), {}, {}, {}, 10)), QList<int>{});
    EXPECT_EQ(ObservationStore(dir.path()).observations(), QList<DatedObservation>{built});
}

TEST_F(ObservationStoreTest, DeletesWriteOnlyWhenSomethingGoes) {
    ObservationStore store(dir.path());
    fill(store);
    QFile::remove(dir.file(kFile));
    EXPECT_EQ(store.remove(QList<QUuid>{uid(98), uid(99)}), 0);
    store.remove(uid(97));
    EXPECT_FALSE(dir.exists(kFile));

    EXPECT_EQ(store.remove(QList<QUuid>{uid(2), uid(4), uid(99)}), 2);
    EXPECT_EQ(numbers(ObservationStore(dir.path()).observations()), (QList<int>{1, 3, 5, 6}));
    EXPECT_EQ(numbers(store.search(QStringLiteral("tutor"), {}, {}, {}, 10)), QList<int>{5});

    ObservationStore empty(dir.file(QStringLiteral("other")));
    empty.deleteAll();
    EXPECT_EQ(dir.read(QStringLiteral("other/observations.json")).trimmed(), QByteArray("[\n]"));
}

TEST_F(ObservationStoreTest, ArchiveAndPrune) {
    ObservationStore store(dir.path());
    const QDateTime now = at("2025-04-30T12:00:00Z");
    store.add(observation(1, "2025-03-31T12:00:00Z")); // exactly 30 days before now
    store.add(observation(2, "2025-03-31T11:59:59Z")); // a second earlier
    store.add(observation(3, "2024-04-30T12:00:00Z")); // a year ago, never archived
    store.add(observation(4, "2025-03-01T12:00:00Z"));

    store.markArchived({uid(1), uid(2), uid(4)}, uid(50));
    store.markArchived({uid(4)}, uid(51)); // moves to the new summary
    EXPECT_EQ(store.observations()[3].archivedIntoPeriodID, uid(51));
    EXPECT_EQ(store.observations()[0].archivedIntoPeriodID, uid(50));

    QFile::remove(dir.file(kFile));
    store.markArchived({uid(99)}, uid(52));
    EXPECT_FALSE(dir.exists(kFile));

    EXPECT_EQ(store.pruneArchived(ObservationStore::kArchivedRetentionDays, now), 2);
    EXPECT_EQ(numbers(store.observations()), (QList<int>{1, 3}));
    EXPECT_EQ(numbers(ObservationStore(dir.path()).observations()), (QList<int>{1, 3}));
    EXPECT_EQ(store.pruneArchived(30, now), 0);
}

TEST_F(ObservationStoreTest, OneBadRecordSetsTheFileAside) {
    QList<DatedObservation> good{observation(1, "2025-03-01T08:00:00Z")};
    JSONFileStore(dir.file(kFile)).save(good);
    EXPECT_EQ(ObservationStore(dir.path()).observations(), good);

    QByteArray bytes = dir.read(kFile);
    bytes.replace("\"systemObserved\"", "\"SystemObserved\"");
    dir.write(kFile, bytes);
    ObservationStore store(dir.path());
    EXPECT_EQ(store.count(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: corrupt store observations.json moved to")));

    dir.write(QStringLiteral("blocked"), "x");
    ObservationStore blocked(dir.file(QStringLiteral("blocked/data")));
    blocked.add(observation(1, "2025-03-01T08:00:00Z"));
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist observations: ")), 1);
    EXPECT_EQ(blocked.count(), 1);
}

} // namespace
