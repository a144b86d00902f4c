// The user's mode and observation pause: what is written, what counts as paused, and how a chosen
// mode and a restart meet a temporary mode's pending revert.
#include "CoordinatorFixture.h"

#include "records/SettingsStore.h"
#include "support/FileWriteCounter.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class ModePauseTest : public CoordinatorTest {
protected:
    const VovSettings& stored(const VovCoordinator& coordinator) { return coordinator.settings().settings(); }

    // Runs every waiting timer call, moving the clock to its time.
    void runTimers() {
        for (int i = 0; i < 100 && !scheduler->pending().empty(); ++i) {
            clock->advance(scheduler->pending().front()->delayMs / 1000);
            scheduler->runNext();
        }
    }
};

} // namespace

TEST_F(ModePauseTest, PausingStoresWhatWasAskedAndThePausedRuleJudgesIt) {
    auto coordinator = makeCoordinator();
    const QDateTime now = clock->now();
    struct Case {
        const char* name;
        std::optional<QDateTime> until;
        bool paused;
    };
    const Case cases[] = {
        {"an hour ahead", now.addSecs(3600), true},
        {"exactly now", now, false},
        {"already past", now.addSecs(-60), false},
        {"no date: until resumed", std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Start from the other kind of pause: each kind clears the other's field.
        coordinator->pauseObservation(c.until ? std::nullopt : std::optional(now.addSecs(600)));
        coordinator->pauseObservation(c.until);
        EXPECT_EQ(stored(*coordinator).pausedUntil, c.until) << c.name;
        EXPECT_EQ(stored(*coordinator).pausedIndefinitely, !c.until) << c.name;
        EXPECT_EQ(coordinator->isPaused(), c.paused) << c.name;
        EXPECT_EQ(coordinator->settings().isPaused(now), c.paused) << c.name;
        EXPECT_EQ(coordinator->settingsSnapshot(), stored(*coordinator)) << c.name << ": refreshed";
    }

    // A timed pause ends by itself at the first refresh at or after its time; nothing is written.
    coordinator->pauseObservation(now.addSecs(60));
    clock->advance(60);
    coordinator->refresh();
    EXPECT_FALSE(coordinator->isPaused());
    EXPECT_EQ(stored(*coordinator).pausedUntil, now.addSecs(60));
}

TEST_F(ModePauseTest, ResumingAndChoosingTheSameModeStillWriteAndRefresh) {
    auto coordinator = makeCoordinator();
    coordinator->refresh();
    FileWriteCounter writes(dir.path(), QStringLiteral("settings.json"));

    coordinator->resumeObservation();
    EXPECT_EQ(writes.count(), 1) << "resuming while not paused";
    EXPECT_FALSE(coordinator->isPaused());

    // A change made behind the coordinator's back is published by the resume's refresh.
    coordinator->settings().update([](VovSettings& s) { s.pausedIndefinitely = true; });
    coordinator->settings().update([](VovSettings& s) { s.companionPersona = CompanionPersona::devotedPet; });
    EXPECT_FALSE(coordinator->isPaused());
    coordinator->resumeObservation();
    EXPECT_FALSE(stored(*coordinator).pausedIndefinitely);
    EXPECT_EQ(coordinator->settingsSnapshot().companionPersona, CompanionPersona::devotedPet);

    const int before = writes.count();
    coordinator->setMode(stored(*coordinator).mode);
    EXPECT_EQ(writes.count(), before + 1) << "the current mode again";
}

TEST_F(ModePauseTest, ChoosingAModeDuringATemporaryOneCancelsItsRevert) {
    auto coordinator = makeCoordinator();
    coordinator->setTemporaryMode(CoachMode::focus, 30);
    ASSERT_EQ(scheduler->pending().size(), 1u);

    coordinator->setMode(CoachMode::studying);
    EXPECT_TRUE(scheduler->pending().empty());
    EXPECT_EQ(stored(*coordinator).mode, CoachMode::studying);
    EXPECT_FALSE(stored(*coordinator).modeRevertAt);
    EXPECT_EQ(coordinator->settingsSnapshot().mode, CoachMode::studying);

    clock->advance(31 * 60);
    runTimers();
    coordinator->refresh();
    EXPECT_EQ(stored(*coordinator).mode, CoachMode::studying) << "still set after the old revert time";

    // Choosing the temporary mode itself makes it permanent.
    coordinator->setTemporaryMode(CoachMode::focus, 10);
    coordinator->setMode(CoachMode::focus);
    EXPECT_FALSE(stored(*coordinator).modeRevertAt);
    EXPECT_TRUE(scheduler->pending().empty());
}

TEST_F(ModePauseTest, AtStartATemporaryModeRevertsOrWaitsAcrossRestarts) {
    // A revert time exactly at the start reverts at once, with nothing armed.
    {
        auto coordinator = makeCoordinator();
        coordinator->settings().update([this](VovSettings& s) {
            s.mode = CoachMode::focus;
            s.modeRevertAt = clock->now();
        });
        coordinator->restoreTemporaryModeRevert(clock->now());
        EXPECT_EQ(stored(*coordinator).mode, CoachMode::openEnded);
        EXPECT_FALSE(stored(*coordinator).modeRevertAt);
        EXPECT_TRUE(scheduler->pending().empty());
    }
    // Without a revert time the stored mode stays, do-not-disturb too.
    {
        auto coordinator = makeCoordinator();
        coordinator->settings().update([](VovSettings& s) { s.mode = CoachMode::doNotDisturb; });
        coordinator->restoreTemporaryModeRevert(clock->now());
        EXPECT_EQ(stored(*coordinator).mode, CoachMode::doNotDisturb);
        EXPECT_TRUE(scheduler->pending().empty());
    }
    // A future one is re-armed by each of two restarts and reverts when its time comes.
    const QDateTime end = clock->now().addSecs(90 * 60);
    makeCoordinator()->setTemporaryMode(CoachMode::exercising, 90);
    for (int restart = 0; restart < 2; ++restart) {
        clock->advance(20 * 60);
        auto coordinator = makeCoordinator();
        coordinator->restoreTemporaryModeRevert(clock->now());
        EXPECT_EQ(stored(*coordinator).mode, CoachMode::exercising) << restart;
        ASSERT_EQ(scheduler->pending().size(), 1u) << restart;
        EXPECT_EQ(scheduler->pending().front()->delayMs, clock->now().msecsTo(end)) << restart;
    }
    auto last = makeCoordinator();
    last->restoreTemporaryModeRevert(clock->now());
    runTimers();
    EXPECT_EQ(clock->now(), end);
    EXPECT_EQ(stored(*last).mode, CoachMode::openEnded);
}
