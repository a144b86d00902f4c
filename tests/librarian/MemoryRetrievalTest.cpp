#include "ToolsFixture.h"

#include "core/Uuid.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

DatedObservation observation(const QUuid& id, const char* occurred) {
    DatedObservation o;
    o.id = id;
    o.occurredAt = at(occurred);
    o.recordedAt = at(occurred);
    o.summary = QStringLiteral("seen");
    return o;
}

PeriodSummary summary(const QUuid& id, PeriodType type, const char* start, const char* end,
                      const QList<QUuid>& observationIDs, const QList<QUuid>& dailies = {}) {
    PeriodSummary s;
    s.id = id;
    s.periodType = type;
    s.startDate = at(start);
    s.endDate = at(end);
    s.summary = QStringLiteral("summary");
    s.sourceObservationIDs = observationIDs;
    s.sourceDailySummaryIDs = dailies;
    s.createdAt = at(end);
    return s;
}

template <typename T> MemoryRetrievalError thrownBy(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const MemoryRetrievalError& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return MemoryRetrievalError::noActiveSession();
}

class MemoryRetrievalTest : public ToolsFixture {
protected:
    MemoryRetrievalTest()
        : ToolsFixture({note(idWith("10000001"), QStringLiteral("Run a marathon"), MemoryCategory::goals,
                             "2026-03-01T10:00:00Z"),
                        note(idWith("10000002"), QStringLiteral("Likes tea"), MemoryCategory::preferences,
                             "2026-03-01T10:00:00Z"),
                        note(idWith("10000003"), QStringLiteral("Finish the thesis"), MemoryCategory::goals,
                             "2026-03-01T10:00:00Z", MemoryStatus::archived),
                        note(idWith("10000004"), QStringLiteral("Old plan"), MemoryCategory::aspirations,
                             "2026-03-01T10:00:00Z", MemoryStatus::superseded),
                        note(idWith("10000005"), QStringLiteral("Learn piano"), MemoryCategory::aspirations,
                             "2026-03-01T10:00:00Z")}) {}
};

TEST_F(MemoryRetrievalTest, AWeekExpandsToItsRemainingDaysAndEachObservationOnceInTimeOrder) {
    const QUuid early = idWith("0b000001"), middle = idWith("0b000002"), late = idWith("0b000003"),
                lostDaysOwn = idWith("0b000004");
    for (const auto& [id, occurred] :
         {std::pair{late, "2024-05-03T09:00:00Z"}, std::pair{early, "2024-04-30T09:00:00Z"},
          std::pair{middle, "2024-05-01T09:00:00Z"}, std::pair{lostDaysOwn, "2024-05-02T09:00:00Z"}})
        observations.add(observation(id, occurred));
    const QUuid day = idWith("d0000001"), lostDay = idWith("d0000002"), week = idWith("e0000001");
    summaries.add(
        summary(day, PeriodType::day, "2024-04-30T00:00:00Z", "2024-04-30T23:59:59Z", {middle, early}));
    // The week lists the observation its day lists as well, and a day that no longer exists.
    summaries.add(summary(week, PeriodType::week, "2024-04-29T00:00:00Z", "2024-05-05T23:59:59Z",
                          {late, middle, idWith("0bffffff")}, {lostDay, day}));

    const ExpandedPeriod expanded = runTask(retrieval->expandPeriod(week));
    EXPECT_EQ(expanded.summary.id, week);
    ASSERT_EQ(expanded.dailySummaries.size(), 1);
    EXPECT_EQ(expanded.dailySummaries[0].id, day);
    QList<QUuid> ids;
    for (const DatedObservation& o : expanded.observations)
        ids << o.id;
    EXPECT_EQ(ids, (QList<QUuid>{early, middle, late}));

    const ExpandedPeriod dayOnly = runTask(retrieval->expandPeriod(day));
    EXPECT_TRUE(dayOnly.dailySummaries.isEmpty());
    EXPECT_EQ(dayOnly.observations.size(), 2);

    const QUuid unknown = QUuid::fromString(QStringLiteral("abcdef12-0000-4000-8000-00000000000a"));
    const MemoryRetrievalError error = thrownBy(retrieval->expandPeriod(unknown));
    EXPECT_EQ(error,
              MemoryRetrievalError::periodNotFound(QStringLiteral("ABCDEF12-0000-4000-8000-00000000000A")));
    EXPECT_EQ(error.description(),
              QStringLiteral("No period summary with id: ABCDEF12-0000-4000-8000-00000000000A"));
}

TEST_F(MemoryRetrievalTest, SectionsAreReadByTheirExactConfirmedPath) {
    ASSERT_TRUE(reference.proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                         QStringLiteral("Walls and grades.")));
    EXPECT_EQ(runTask(retrieval->readReferenceSection(QStringLiteral("people"))).meta.path,
              QStringLiteral("people"));
    for (const QString& path :
         {QStringLiteral("hobbies.climbing"), QStringLiteral("People"), QStringLiteral(" people")}) {
        const MemoryRetrievalError error = thrownBy(retrieval->readReferenceSection(path));
        EXPECT_EQ(error, MemoryRetrievalError::sectionNotFound(path));
        EXPECT_EQ(error.description(), QStringLiteral("No reference section at path: ") + path);
    }
}

TEST_F(MemoryRetrievalTest, AReferenceSearchNeverReturnsMoreThanTwenty) {
    for (int i = 0; i < 25; ++i) {
        reference.upsertItem(ReferenceItem{newUuid(),
                                           QStringLiteral("people"),
                                           QStringLiteral("Friend %1").arg(i),
                                           QStringLiteral("met at climbing"),
                                           {},
                                           QStringLiteral("test"),
                                           at("2026-03-01T10:00:00Z"),
                                           at("2026-03-01T10:00:00Z").addSecs(i)});
    }
    const QList<ReferenceSearchResult> hits =
        runTask(retrieval->searchReference(QStringLiteral("climbing"), std::nullopt));
    ASSERT_EQ(hits.size(), 20);
    EXPECT_EQ(hits[0].item.title, QStringLiteral("Friend 24"));
}

TEST_F(MemoryRetrievalTest, ListsEverySummaryWithoutBoundsEarliestFirst) {
    summaries.add(
        summary(idWith("e0000001"), PeriodType::week, "2024-05-06T00:00:00Z", "2024-05-12T23:59:59Z", {}));
    summaries.add(
        summary(idWith("d0000001"), PeriodType::day, "2024-05-01T00:00:00Z", "2024-05-01T23:59:59Z", {}));
    const QList<PeriodSummary> all = runTask(retrieval->listPeriodSummaries(std::nullopt, std::nullopt));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, idWith("d0000001"));
    // A summary ending exactly at the lower bound still counts.
    EXPECT_EQ(runTask(retrieval->listPeriodSummaries(at("2024-05-01T23:59:59Z"), std::nullopt)).size(), 2);
}

TEST_F(MemoryRetrievalTest, GoalsSessionsAndTheSituationText) {
    QStringList goals;
    for (const MemoryNote& n : runTask(retrieval->listActiveGoals()))
        goals << n.text;
    EXPECT_EQ(goals, (QStringList{QStringLiteral("Run a marathon"), QStringLiteral("Learn piano")}));

    EXPECT_EQ(thrownBy(retrieval->getDailySession()).description(),
              QStringLiteral("No active daily session"));
    const DailySession open = sessions.ensureActiveSession(clock.now(), QTimeZone::utc());
    EXPECT_EQ(runTask(retrieval->getDailySession()).id, open.id);
    sessions.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, clock.now());
    EXPECT_EQ(thrownBy(retrieval->getDailySession()), MemoryRetrievalError::noActiveSession());

    situationText = QStringLiteral("  Writing an essay  ");
    EXPECT_EQ(runTask(retrieval->getActiveContext()), QStringLiteral("  Writing an essay  "));
}

} // namespace
