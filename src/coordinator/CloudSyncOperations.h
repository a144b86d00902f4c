#pragma once

#include "account/SyncCredential.h"
#include "account/SyncState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace wobblefen {

class AuthService;
class ChatHistoryStore;
class Clock;
class MemeOperations;
class SettingsStore;
class SyncService;

// Cloud sync of the data files with the signed-in account: the poll's tick when the interval has
// passed (and the meme folder backup after it) and the manual sync of the settings page. Owns the
// published sync status and the tick's in-flight guard. GUI-thread object.
class CloudSyncOperations final : public QObject {
    Q_OBJECT
public:
    // What the sync works with; each must outlive this object.
    struct Sources {
        QString dataDirectory;
        const Clock& clock;
        SettingsStore& settings;
        AuthService& auth;
        SyncService& cloudSync;
        MemeOperations& memes;
        // Written in the background: a run waits for its writes before it reads the files.
        const ChatHistoryStore& history;
    };

    explicit CloudSyncOperations(Sources sources, QObject* parent = nullptr);

    // The poll's sync step: while cloud sync is on and its interval has passed, mirrors the data
    // files with the signed-in account, then backs up the meme folders. Without an account session
    // it does nothing; a tick that is not due reads the settings and nothing else. A refused
    // session is checked with the account service, which signs out one the backend no longer
    // knows (here and in the manual sync). Never throws.
    QCoro::Task<void> syncTick(QDateTime now);
    // The settings page's manual sync: mirrors the data files at once and tells how it went; ends
    // with stateChanged() unless there was no account to sync with.
    QCoro::Task<QString> syncNow();

    // The sync's last outcome, as of the last refresh or tick.
    const SyncState& status() const { return m_status; }
    // The refresh's step: copies the service's state.
    void publishStatus();

Q_SIGNALS:
    void statusChanged();
    // A manual sync changed what the coordinator publishes.
    void stateChanged();

private:
    // The signed-in account's session, or nothing without one.
    QCoro::Task<std::optional<SyncCredential>> syncCredential();
    // Whether a run failed because the backend refused the session.
    static bool isRefusedSession(const std::exception_ptr& failure);
    // After a refusal: asks the account service whether the backend still knows the session; one
    // it does not is signed out.
    QCoro::Task<void> checkSession();

    Sources m_sources;
    SyncState m_status;
    // Set while a tick's sync (the files, then the meme folders) runs.
    bool m_tickRunning = false;
};

} // namespace wobblefen
