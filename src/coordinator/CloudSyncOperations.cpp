// Cloud sync of the data files with the signed-in account: the poll's tick when the interval has
// passed and the manual sync of the settings page.
#include "coordinator/CloudSyncOperations.h"

#include "account/AuthService.h"
#include "account/SyncError.h"
#include "account/SyncService.h"
#include "account/SyncStatusText.h"
#include "chat/ChatHistoryStore.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeOperations.h"
#include "records/SettingsStore.h"

#include <QPointer>
#include <QScopeGuard>

#include <QCoroFuture>

#include <algorithm>
#include <climits>

namespace wobblefen {

CloudSyncOperations::CloudSyncOperations(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

void CloudSyncOperations::publishStatus() {
    if (m_status == m_sources.cloudSync.state())
        return;
    m_status = m_sources.cloudSync.state();
    Q_EMIT statusChanged();
}

QCoro::Task<std::optional<SyncCredential>> CloudSyncOperations::syncCredential() {
    QPointer<CloudSyncOperations> self(this);
    if (!m_sources.auth.isSignedIn())
        co_return std::nullopt;
    const std::optional<QString> token = co_await m_sources.auth.sessionToken();
    if (!self || !token || token->isEmpty() || !m_sources.auth.isSignedIn())
        co_return std::nullopt;
    co_return SyncCredential{*token, m_sources.auth.state().accountID};
}

bool CloudSyncOperations::isRefusedSession(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SyncError& e) {
        return e.kind() == SyncError::Kind::unauthorized;
    } catch (...) {
    }
    return false;
}

QCoro::Task<void> CloudSyncOperations::checkSession() {
    // The account's own check decides: a session the backend no longer knows is ended here at
    // once (the data stays), so every screen shows the signed-out state with its sign-in; one it
    // still knows stays, and the next run asks again.
    co_await m_sources.auth.refreshFromServer();
}

QCoro::Task<void> CloudSyncOperations::syncTick(QDateTime now) {
    // Runs every 20 seconds: off or not due, it touches nothing but the settings and the state. A
    // run of an earlier poll still under way is left to end: a second would only wait for it.
    const VovSettings& settings = m_sources.settings.settings();
    if (m_tickRunning || !settings.cloudSyncEnabled ||
        !m_sources.cloudSync.syncDue(now,
                                     int(std::clamp<qint64>(settings.cloudSyncIntervalMinutes, 0, INT_MAX))))
        co_return;
    QPointer<CloudSyncOperations> self(this);
    m_tickRunning = true;
    const auto running = qScopeGuard([self] {
        if (self)
            self->m_tickRunning = false;
    });
    const std::optional<SyncCredential> credential = co_await syncCredential();
    if (!self || !credential)
        co_return;
    co_await m_sources.history.written();
    if (!self)
        co_return;
    bool refused = false;
    try {
        co_await m_sources.cloudSync.sync(now, m_sources.dataDirectory, *credential);
    } catch (...) {
        refused = isRefusedSession(std::current_exception());
        rurezLog(QStringLiteral("cloud sync failed"), describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    if (refused) {
        co_await checkSession();
        if (!self)
            co_return;
    }
    publishStatus();
    // The meme folders are backed up also after a failed file sync, while the session lasts.
    if (m_sources.auth.isSignedIn())
        co_await m_sources.memes.syncMemeFolders(now, credential->accountID);
}

QCoro::Task<QString> CloudSyncOperations::syncNow() {
    QPointer<CloudSyncOperations> self(this);
    const std::optional<SyncCredential> credential = co_await syncCredential();
    if (!self)
        co_return QString();
    if (!credential)
        co_return SyncStatusText::signInFirst();
    co_await m_sources.history.written();
    if (!self)
        co_return QString();
    QString text;
    bool refused = false;
    try {
        const SyncState state =
            co_await m_sources.cloudSync.sync(m_sources.clock.now(), m_sources.dataDirectory, *credential);
        text = SyncStatusText::afterSync(state);
    } catch (...) {
        refused = isRefusedSession(std::current_exception());
        text = describeException(std::current_exception());
        rurezLog(QStringLiteral("cloud sync failed"), text);
    }
    if (!self)
        co_return text;
    if (refused) {
        co_await checkSession();
        if (!self)
            co_return text;
    }
    Q_EMIT stateChanged();
    co_return text;
}

} // namespace wobblefen
