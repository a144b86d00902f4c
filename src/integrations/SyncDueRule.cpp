#include "integrations/SyncDueRule.h"

#include <algorithm>

namespace wobblefen::SyncDueRule {

bool isDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes) {
    if (!lastSyncAt)
        return true;
    const qint64 elapsedMs = lastSyncAt->msecsTo(now);
    return elapsedMs >= qint64(std::max(intervalMinutes, 1)) * 60 * 1000;
}

} // namespace wobblefen::SyncDueRule
