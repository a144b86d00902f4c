#include "CoordinatorFixture.h"

#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

using namespace wobblefen;
using namespace wobblefen::test;

TEST(RulesText, OneLinePerRuleOrASayThereAreNone) {
    EXPECT_EQ(VovCoordinator::rulesText({}), QStringLiteral("no rules configured"));
    AccountabilityRule focus;
    focus.name = QStringLiteral("Focus");
    focus.enabled = true;
    focus.trigger.thresholdMinutes = 30;
    focus.cooldownMinutes = 120;
    AccountabilityRule late = focus;
    late.name = QStringLiteral("Late");
    late.enabled = false;
    EXPECT_EQ(VovCoordinator::rulesText({focus, late}),
              QStringLiteral("- Focus: enabled, threshold 30 min, cooldown 120 min\n"
                             "- Late: disabled, threshold 30 min, cooldown 120 min"));
}

class WiringTest : public CoordinatorTest {};

TEST_F(WiringTest, TheToolsReachTheCoordinatorOnlyOnceWired) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    const QList<MemoryToolCall> calls{{QStringLiteral("rules_list"), {}}};
    EXPECT_EQ(runTask(coordinator->memoryTools().executeAll(calls)).value(0).text,
              QStringLiteral("(rules unavailable)"));
    EXPECT_FALSE(coordinator->liveRetrieval());

    runTask(coordinator->wireAsyncServices());
    EXPECT_TRUE(coordinator->liveRetrieval());
    EXPECT_EQ(runTask(coordinator->memoryTools().executeAll(calls)).value(0).text,
              QStringLiteral("no rules configured"));
    EXPECT_EQ(runTask(coordinator->activitySummary(clock->now().addDays(-1), clock->now())), QString());
}
