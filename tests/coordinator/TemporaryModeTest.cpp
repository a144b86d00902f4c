#include "CoordinatorFixture.h"

#include "coordinator/ModeOperations.h"
#include "core/Json.h"
#include "records/SettingsStore.h"
#include "records/SettingsWriteLogic.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class TemporaryModeTest : public CoordinatorTest {
protected:
    // Runs the waiting timer calls, moving the clock to each one's time, until none waits; returns
    // when the mode was reverted (nothing when it never was).
    std::optional<QDateTime> runTimers(VovCoordinator& coordinator, int maxCalls = 1000) {
        std::optional<QDateTime> revertedAt;
        for (int i = 0; i < maxCalls; ++i) {
            const auto pending = scheduler->pending();
            if (pending.empty())
                break;
            clock->advance(pending.front()->delayMs / 1000);
            scheduler->runNext();
            if (!revertedAt && !coordinator.settings().settings().modeRevertAt &&
                coordinator.settings().settings().mode == CoachMode::openEnded)
                revertedAt = clock->now();
        }
        return revertedAt;
    }

    QJsonObject settingsFile() const {
        return QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    }
};

} // namespace

TEST_F(TemporaryModeTest, RevertsAtTheClampedTime) {
    struct Case {
        qint64 minutes;
        qint64 expectedMinutes;
    };
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {45, 45}, {10080, 10080}, {20000, 10080}};
    for (const Case& c : cases) {
        auto coordinator = makeCoordinator();
        coordinator->settings().update(
            [](VovSettings& s) { s.companionPersona = CompanionPersona::devotedPet; });
        const VovSettings untouched = coordinator->settings().settings();
        const QDateTime start = clock->now();
        const QDateTime expectedEnd = start.addSecs(c.expectedMinutes * 60);

        coordinator->setTemporaryMode(CoachMode::focus, c.minutes);
        EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::focus) << c.minutes;
        EXPECT_EQ(coordinator->settings().settings().modeRevertAt, expectedEnd) << c.minutes;
        EXPECT_EQ(settingsFile().value(QStringLiteral("modeRevertAt")).toString(), isoDateText(expectedEnd));
        ASSERT_EQ(scheduler->pending().size(), 1u);
        EXPECT_EQ(scheduler->pending().front()->delayMs,
                  std::min(c.expectedMinutes * 60'000, ModeOperations::kModeRevertStepMs));

        EXPECT_EQ(runTimers(*coordinator), expectedEnd) << c.minutes;
        VovSettings expected = untouched;
        expected.mode = CoachMode::openEnded;
        expected.modeRevertAt.reset();
        EXPECT_EQ(coordinator->settings().settings(), expected) << "only the mode and its end change";
        EXPECT_EQ(settingsFile().value(QStringLiteral("mode")).toString(), QStringLiteral("openEnded"));
        EXPECT_FALSE(settingsFile().contains(QStringLiteral("modeRevertAt")));
    }
}

TEST_F(TemporaryModeTest, ASecondTemporaryModeReplacesTheFirst) {
    auto coordinator = makeCoordinator();
    coordinator->setTemporaryMode(CoachMode::focus, 10);
    coordinator->setTemporaryMode(CoachMode::studying, 30);
    EXPECT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(runTimers(*coordinator), at("2025-03-07T10:00:00Z"));
}

TEST_F(TemporaryModeTest, EarlyWakeRearmsForTheRest) {
    auto coordinator = makeCoordinator();
    coordinator->setTemporaryMode(CoachMode::focus, 10);
    clock->advance(5 * 60); // the timer fires, the clock says five minutes are left
    scheduler->runNext();
    EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::focus);
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(scheduler->pending().front()->delayMs, 5 * 60'000);
    EXPECT_EQ(runTimers(*coordinator), at("2025-03-07T09:40:00Z"));
}

TEST_F(TemporaryModeTest, RevertSurvivesARestart) {
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::exercising, 90);
    }
    EXPECT_TRUE(scheduler->pending().empty()) << "the old coordinator's timer went with it";

    clock->advance(60 * 60);
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::exercising);
    coordinator->restoreTemporaryModeRevert(clock->now());
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(scheduler->pending().front()->delayMs, 30 * 60'000);
    EXPECT_EQ(runTimers(*coordinator), at("2025-03-07T11:00:00Z"));
}

TEST_F(TemporaryModeTest, RestartAfterTheEndRevertsAtOnce) {
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::focus, 30);
    }
    clock->advance(31 * 60);
    auto coordinator = makeCoordinator();
    coordinator->restoreTemporaryModeRevert(clock->now());
    EXPECT_TRUE(scheduler->pending().empty());
    EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::openEnded);
    EXPECT_FALSE(coordinator->settings().settings().modeRevertAt);
    EXPECT_EQ(settingsFile().value(QStringLiteral("mode")).toString(), QStringLiteral("openEnded"));

    // Nothing stored: nothing armed, nothing written.
    coordinator->settings().update([](VovSettings& s) { s.mode = CoachMode::relaxing; });
    auto again = makeCoordinator();
    again->restoreTemporaryModeRevert(clock->now());
    EXPECT_TRUE(scheduler->pending().empty());
    EXPECT_EQ(again->settings().settings().mode, CoachMode::relaxing);
}

TEST_F(TemporaryModeTest, FarFutureRevertWaitsInSteps) {
    {
        auto coordinator = makeCoordinator();
        coordinator->settings().update([](VovSettings& s) {
            s.mode = CoachMode::doNotDisturb;
            s.modeRevertAt = at("9000-01-01T00:00:00Z"); // edited or synced in
        });
    }
    auto coordinator = makeCoordinator();
    coordinator->restoreTemporaryModeRevert(clock->now());
    for (int step = 0; step < 3; ++step) {
        ASSERT_EQ(scheduler->pending().size(), 1u);
        EXPECT_EQ(scheduler->pending().front()->delayMs, ModeOperations::kModeRevertStepMs);
        EXPECT_LE(scheduler->pending().front()->delayMs, Scheduler::kMaxDelayMs);
        clock->advance(ModeOperations::kModeRevertStepMs / 1000);
        scheduler->runNext();
        EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::doNotDisturb);
    }

    // Near the end the last step is the remainder.
    clock->set(at("8999-12-31T23:00:00Z"));
    scheduler->runNext();
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(scheduler->pending().front()->delayMs, 60 * 60'000);
    EXPECT_EQ(runTimers(*coordinator), at("9000-01-01T00:00:00Z"));
}

TEST_F(TemporaryModeTest, ANewModeCancelsThePendingRevert) {
    // A confirmed change of the mode: the write logic sets it and clears the revert time.
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::focus, 30);
        coordinator->settings().update([](VovSettings& s) {
            EXPECT_TRUE(
                SettingsWriteLogic::apply(QStringLiteral("mode"), JSONValue(QStringLiteral("studying")), s)
                    .ok());
        });
        EXPECT_FALSE(runTimers(*coordinator));
        EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::studying);
    }
    // Such a change ends with a refresh, which drops the revert's timer at once.
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::focus, 30);
        coordinator->settings().update([](VovSettings& s) {
            EXPECT_TRUE(
                SettingsWriteLogic::apply(QStringLiteral("mode"), JSONValue(QStringLiteral("studying")), s)
                    .ok());
        });
        coordinator->refresh();
        EXPECT_TRUE(scheduler->pending().empty());
    }
    // The user picks a mode: the revert is dropped at once.
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::focus, 30);
        coordinator->cancelModeRevert();
        EXPECT_TRUE(scheduler->pending().empty());
    }
    // A mode set some other way while the revert time stays: the new mode is left alone.
    {
        auto coordinator = makeCoordinator();
        coordinator->setTemporaryMode(CoachMode::focus, 30);
        coordinator->settings().update([](VovSettings& s) { s.mode = CoachMode::relaxing; });
        EXPECT_FALSE(runTimers(*coordinator));
        EXPECT_EQ(coordinator->settings().settings().mode, CoachMode::relaxing);
    }
}
