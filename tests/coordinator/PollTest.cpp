#include "CoordinatorFixture.h"

#include "librarian/SessionRolloverService.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "support/RunTask.h"

#include <QTimer>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class PollTest : public CoordinatorTest {
protected:
    void SetUp() override { clock->setTimeZone(QTimeZone::utc()); }

    static int pollTimers(const VovCoordinator& coordinator) {
        int count = 0;
        for (const QTimer* timer : coordinator.findChildren<QTimer*>())
            count += timer->interval() == VovCoordinator::kPollIntervalMs && timer->isActive();
        return count;
    }
};

} // namespace

TEST_F(PollTest, OnlyATurnedOverDayIsClosed) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    runTask(coordinator->runStartUp());
    ASSERT_EQ(coordinator->sessions().sessions().size(), 1);

    coordinator->sessions().touch(at("2025-03-07T23:00:00Z"));
    runTask(coordinator->pollOnce(at("2025-03-07T23:59:00Z")));
    runTask(coordinator->pollOnce(at("2025-03-08T02:00:00Z"))); // next day, idle under five hours
    EXPECT_EQ(coordinator->sessions().sessions().size(), 1);
    EXPECT_TRUE(coordinator->summaries().summaries().isEmpty());

    runTask(coordinator->pollOnce(at("2025-03-08T09:00:00Z")));
    EXPECT_EQ(coordinator->sessions().sessions().size(), 2);
    EXPECT_EQ(coordinator->summaries().summaries().size(), 1);
    EXPECT_EQ(coordinator->sessions().activeSession()->dayKey, QStringLiteral("2025-03-08"));
    EXPECT_FALSE(coordinator->isPolling());
}

TEST_F(PollTest, StartingTwiceLeavesOneTimer) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    coordinator->start();
    coordinator->start();
    EXPECT_EQ(pollTimers(*coordinator), 1);
    EXPECT_TRUE(coordinator->liveRetrieval()) << "the start-up task wired the services";
}
