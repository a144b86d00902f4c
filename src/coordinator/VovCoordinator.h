#pragma once

#include "coordinator/Scheduler.h"
#include "core/Clock.h"
#include "records/CoachMode.h"
#include "records/VovSettings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace wobblefen {

class DailySessionStore;
class KeychainHelper;
class ObservationStore;
class RuleStore;
class SettingsStore;

// What the coordinator is given besides its data folder; tests pass fakes.
struct VovCoordinatorDependencies {
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    // The keyring behind the settings' tokens; the platform layer provides it.
    std::shared_ptr<KeychainHelper> keychain;
};

// The composition root: owns one instance of every store and service for the life of the process
// and publishes the state the views show. GUI-thread object; its methods are split into files by
// concern (construction and refresh, notes, modes).
class VovCoordinator final : public QObject {
    Q_OBJECT
public:
    // What of the companion's own identity changed.
    enum class SelfIdentityChange { form, colorScheme, persona };

    // A temporary mode lasts at least a minute and at most a week.
    static constexpr qint64 kMinTemporaryModeMinutes = 1;
    static constexpr qint64 kMaxTemporaryModeMinutes = 10080;
    // The revert wait is made of steps no longer than a day, each re-reading the clock.
    static constexpr qint64 kModeRevertStepMs = 24LL * 60 * 60 * 1000;

    explicit VovCoordinator(const QString& dataDirectory, VovCoordinatorDependencies dependencies = {},
                            QObject* parent = nullptr);
    ~VovCoordinator() override;

    const QString& dataDirectory() const { return m_dataDirectory; }
    const Clock& clock() const { return *m_clock; }
    SettingsStore& settings() const { return *m_settings; }
    DailySessionStore& sessions() const { return *m_sessions; }
    ObservationStore& observations() const { return *m_observations; }
    RuleStore& rules() const { return *m_rules; }

    // Re-reads the stores and republishes the state the views show.
    void refresh(const QDateTime& now);

    // ---- self-identity notes ----
    static QString selfChangeNote(SelfIdentityChange change, const QString& oldValue,
                                  const QString& newValue);
    // The note for a settings change just made, compared with the settings as they were; nothing
    // when the change left the companion's identity as it was.
    std::optional<QString> selfIdentityNote(const QString& key, const VovSettings& before) const;

    // ---- temporary mode ----
    // Sets the mode now and stores when it falls back to open-ended (minutes clamped to 1 … 10080).
    void setTemporaryMode(CoachMode mode, qint64 minutes);
    // Re-arms a revert stored before a restart, or reverts at once when its time has passed.
    void restoreTemporaryModeRevert(const QDateTime& now);
    // Drops the pending revert; for a mode the user picks.
    void cancelModeRevert();

private:
    struct PendingModeRevert {
        QDateTime at;
        CoachMode mode = CoachMode::openEnded; // the temporary mode it ends
    };

    void armModeRevert(const QDateTime& at);
    void waitForModeRevert();
    void revertTemporaryMode();

    QString m_dataDirectory;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<DailySessionStore> m_sessions;
    std::unique_ptr<ObservationStore> m_observations;
    std::unique_ptr<RuleStore> m_rules;

    std::optional<PendingModeRevert> m_modeRevert;
    std::unique_ptr<ScheduledCall> m_modeRevertTask;
};

} // namespace wobblefen
