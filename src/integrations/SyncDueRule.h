#pragma once

#include <QDateTime>

#include <optional>

namespace wobblefen::SyncDueRule {

// The due rule of every periodic sync: due when it never ran, or when at least
// max(intervalMinutes, 1) minutes have passed since its last start (a failed sync is stamped
// too, so it is retried an interval later). A last sync in the future is not due.
bool isDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

} // namespace wobblefen::SyncDueRule
