#include "account/SyncStatusText.h"

namespace wobblefen::SyncStatusText {

QString signInFirst() {
    return QStringLiteral("Sign in to sync between computers");
}

QString afterSync(const SyncState& state) {
    const bool staged = !state.pendingPulls.isEmpty();
    const QString synced = QStringLiteral("synced %1 files").arg(state.blobCount);
    if (!staged)
        return state.blobCount == 0 ? QStringLiteral("everything up to date") : synced;
    const QString later = QStringLiteral("pulled changes apply on next launch");
    return state.blobCount == 0 ? later : synced + QStringLiteral(" — ") + later;
}

} // namespace wobblefen::SyncStatusText
