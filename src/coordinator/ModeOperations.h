#pragma once

#include "records/CoachMode.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

namespace wobblefen {

class Clock;
class ScheduledCall;
class Scheduler;
class SettingsStore;

// The user's coach mode and observation pause, and temporary modes with the timer that ends them,
// also across a restart. Each change that the user or a reply makes ends with stateChanged(); a
// revert reached while the app runs does too. GUI-thread object.
class ModeOperations final : public QObject {
    Q_OBJECT
public:
    // A temporary mode lasts at least a minute and at most a week.
    static constexpr qint64 kMinTemporaryModeMinutes = 1;
    static constexpr qint64 kMaxTemporaryModeMinutes = 10080;
    // The revert wait is made of steps no longer than a day, each re-reading the clock.
    static constexpr qint64 kModeRevertStepMs = 24LL * 60 * 60 * 1000;

    ModeOperations(SettingsStore& settings, const Clock& clock, Scheduler& scheduler,
                   QObject* parent = nullptr);
    ~ModeOperations() override;

    // Makes `mode` the permanent mode: the pending revert is cancelled before the write, and the
    // mode is written with no revert time even when it is the current one.
    void setMode(CoachMode mode);
    // With a time, paused until then (a time already past is stored and pauses nothing); without
    // one, paused until resumed. Either kind clears the other's field.
    void pauseObservation(const std::optional<QDateTime>& until);
    // Ends any pause; written even when nothing was paused.
    void resumeObservation();

    // Sets the mode now and stores when it falls back to open-ended (minutes clamped to 1 … 10080).
    void setTemporaryMode(CoachMode mode, qint64 minutes);
    // Re-arms a revert stored before a restart, or reverts at once when its time has passed.
    void restoreTemporaryModeRevert(const QDateTime& now);
    // Drops the pending revert; for a mode the user picks.
    void cancelModeRevert();
    // Drops a pending revert whose temporary mode was replaced since (by the user, or a confirmed
    // change that cleared the revert time); each refresh asks.
    void dropSupersededModeRevert();

Q_SIGNALS:
    // The settings changed: the published state is behind.
    void stateChanged();

private:
    struct PendingModeRevert {
        QDateTime at;
        CoachMode mode = CoachMode::openEnded; // the temporary mode it ends
    };

    void armModeRevert(const QDateTime& at);
    void waitForModeRevert();
    void revertTemporaryMode();
    bool modeRevertStillPending() const;

    SettingsStore& m_settings;
    const Clock& m_clock;
    Scheduler& m_scheduler;
    std::optional<PendingModeRevert> m_modeRevert;
    std::unique_ptr<ScheduledCall> m_modeRevertTask;
};

} // namespace wobblefen
