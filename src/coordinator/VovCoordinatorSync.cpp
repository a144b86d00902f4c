// Cloud sync of the data files with the signed-in account: the poll's tick when the interval has
// passed, the manual sync of the settings page, and the staged memory downloads that deleting all
// memory drops.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "account/SyncService.h"
#include "account/SyncStatusText.h"
#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeOperations.h"
#include "records/SettingsStore.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <climits>

namespace wobblefen {

QCoro::Task<std::optional<SyncCredential>> VovCoordinator::syncCredential() {
    QPointer<VovCoordinator> self(this);
    if (!m_auth->isSignedIn())
        co_return std::nullopt;
    const std::optional<QString> token = co_await m_auth->sessionToken();
    if (!self || !token || token->isEmpty() || !m_auth->isSignedIn())
        co_return std::nullopt;
    co_return SyncCredential{*token, m_auth->state().accountID};
}

QCoro::Task<void> VovCoordinator::syncTick(QDateTime now) {
    // Runs every 20 seconds: off or not due, it touches nothing but the settings and the state. A
    // run of an earlier poll still under way is left to end: a second would only wait for it.
    const VovSettings& settings = m_settings->settings();
    if (m_syncTickRunning || !settings.cloudSyncEnabled ||
        !m_sync->syncDue(now, int(std::clamp<qint64>(settings.cloudSyncIntervalMinutes, 0, INT_MAX))))
        co_return;
    QPointer<VovCoordinator> self(this);
    m_syncTickRunning = true;
    const auto running = qScopeGuard([self] {
        if (self)
            self->m_syncTickRunning = false;
    });
    const std::optional<SyncCredential> credential = co_await syncCredential();
    if (!self || !credential)
        co_return;
    try {
        co_await m_sync->sync(now, m_dataDirectory, *credential);
    } catch (...) {
        rurezLog(QStringLiteral("cloud sync failed"), describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    publishCloudSyncStatus();
    // The meme folders are backed up also after a failed file sync.
    co_await m_memeOperations->syncMemeFolders(now, credential->accountID);
}

QCoro::Task<QString> VovCoordinator::syncNow() {
    QPointer<VovCoordinator> self(this);
    const std::optional<SyncCredential> credential = co_await syncCredential();
    if (!self)
        co_return QString();
    if (!credential)
        co_return SyncStatusText::signInFirst();
    QString text;
    try {
        const SyncState state = co_await m_sync->sync(m_clock->now(), m_dataDirectory, *credential);
        text = SyncStatusText::afterSync(state);
    } catch (...) {
        text = describeException(std::current_exception());
    }
    if (!self)
        co_return text;
    refresh();
    co_return text;
}

const QStringList& VovCoordinator::memoryFileNames() {
    static const QStringList names{QStringLiteral("memory.json"),       QStringLiteral("reference.json"),
                                   QStringLiteral("observations.json"), QStringLiteral("summaries.json"),
                                   QStringLiteral("sessions.json"),     QStringLiteral("chat.json"),
                                   QStringLiteral("meetings.json")};
    return names;
}

void VovCoordinator::clearPendingMemoryPulls() {
    m_sync->clearPendingPulls(memoryFileNames(), m_dataDirectory);
}

} // namespace wobblefen
