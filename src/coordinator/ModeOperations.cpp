// The user's coach mode and observation pause, and temporary modes with the timer that ends them,
// also across a restart.
#include "coordinator/ModeOperations.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Scheduler.h"
#include "records/SettingsStore.h"

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

ModeOperations::ModeOperations(SettingsStore& settings, const Clock& clock, Scheduler& scheduler,
                               QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_scheduler(scheduler) {}

// The pending revert's timer goes first, so it cannot fire into a half-destroyed object.
ModeOperations::~ModeOperations() {
    cancelModeRevert();
}

void ModeOperations::setMode(CoachMode mode) {
    // Before the write: a revert waking in between must not undo the mode just chosen.
    cancelModeRevert();
    // Written even when it equals the current mode, so a stale revert time goes with it.
    m_settings.update([mode](VovSettings& settings) {
        settings.mode = mode;
        settings.modeRevertAt.reset();
    });
    Q_EMIT stateChanged();
}

void ModeOperations::pauseObservation(const std::optional<QDateTime>& until) {
    // A time already past is kept as given: the paused rule counts it as not paused.
    m_settings.update([&until](VovSettings& settings) {
        settings.pausedUntil = until;
        settings.pausedIndefinitely = !until.has_value();
    });
    Q_EMIT stateChanged();
}

void ModeOperations::resumeObservation() {
    m_settings.update([](VovSettings& settings) {
        settings.pausedIndefinitely = false;
        settings.pausedUntil.reset();
    });
    Q_EMIT stateChanged();
}

void ModeOperations::setTemporaryMode(CoachMode mode, qint64 minutes) {
    const qint64 clamped = std::max(kMinTemporaryModeMinutes, std::min(minutes, kMaxTemporaryModeMinutes));
    const QDateTime revertAt = m_clock.now().addSecs(clamped * 60);
    m_settings.update([&](VovSettings& settings) {
        settings.mode = mode;
        settings.modeRevertAt = revertAt;
    });
    armModeRevert(revertAt);
    Q_EMIT stateChanged();
}

void ModeOperations::restoreTemporaryModeRevert(const QDateTime& now) {
    const VovSettings settings = m_settings.settings();
    if (!settings.modeRevertAt)
        return;
    if (now < *settings.modeRevertAt) {
        armModeRevert(*settings.modeRevertAt);
        return;
    }
    m_settings.update([](VovSettings& s) {
        s.mode = CoachMode::openEnded;
        s.modeRevertAt.reset();
    });
}

void ModeOperations::cancelModeRevert() {
    m_modeRevertTask.reset();
    m_modeRevert.reset();
}

void ModeOperations::armModeRevert(const QDateTime& at) {
    cancelModeRevert();
    if (m_clock.now().msecsTo(at) <= 0)
        return;
    m_modeRevert = PendingModeRevert{at, m_settings.settings().mode};
    waitForModeRevert();
}

// One step of the wait: a revert time far ahead (edited or synced into the settings) is reached in
// steps, so no timer is asked for more than it can count.
void ModeOperations::waitForModeRevert() {
    if (!m_modeRevert)
        return;
    const qint64 remaining = m_clock.now().msecsTo(m_modeRevert->at);
    if (remaining <= 0) {
        revertTemporaryMode();
        return;
    }
    m_modeRevertTask = m_scheduler.callAfter(std::min(remaining, kModeRevertStepMs), [this] {
        try {
            waitForModeRevert();
        } catch (...) {
            rurezLog(u"temporary mode revert failed"_s, describeException(std::current_exception()));
        }
    });
}

// A mode set since (by the user, or a confirmed change that cleared the revert time) replaced the
// temporary one, and the revert no longer applies.
bool ModeOperations::modeRevertStillPending() const {
    if (!m_modeRevert)
        return false;
    const VovSettings& current = m_settings.settings();
    return current.modeRevertAt && wholeSeconds(*current.modeRevertAt) == wholeSeconds(m_modeRevert->at) &&
           current.mode == m_modeRevert->mode;
}

void ModeOperations::dropSupersededModeRevert() {
    if (m_modeRevert && !modeRevertStillPending())
        cancelModeRevert();
}

void ModeOperations::revertTemporaryMode() {
    const bool stillPending = modeRevertStillPending();
    m_modeRevert.reset();
    if (!stillPending)
        return;
    m_settings.update([](VovSettings& settings) {
        settings.mode = CoachMode::openEnded;
        settings.modeRevertAt.reset();
    });
    Q_EMIT stateChanged();
}

} // namespace wobblefen
