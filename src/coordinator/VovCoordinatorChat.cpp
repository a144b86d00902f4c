// The coordinator as the chat engine's environment: what a turn reads of the settings and the day,
// and where its actions go.
#include "coordinator/VovCoordinator.h"

#include "records/SettingsStore.h"

namespace wobblefen {

QCoro::Task<VovSettings> VovCoordinator::currentSettings() {
    co_return m_settings->settings();
}

QCoro::Task<std::optional<QUuid>> VovCoordinator::sessionID() {
    co_return activeSessionID();
}

QCoro::Task<QSet<QString>> VovCoordinator::excludedBundleIDs() {
    const QStringList& listed = m_settings->settings().excludedBundleIDs;
    co_return QSet<QString>(listed.begin(), listed.end());
}

QCoro::Task<void> VovCoordinator::applyActions(QList<RurezAction> actions) {
    return apply(std::move(actions));
}

} // namespace wobblefen
