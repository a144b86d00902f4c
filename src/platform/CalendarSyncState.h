#pragma once

#include "core/LaterAreaInitialValues.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {

// The outcome of the last calendar sync.
struct CalendarSyncState {
    // When the last sync started, whatever its outcome.
    std::optional<QDateTime> lastSyncAt;
    // "ok", "partial" or "failed" after a sync.
    QString lastStatus = QString::fromLatin1(IntegrationSyncStateConstants::kInitialLastStatus);
    // The sync's error texts joined with "; ".
    std::optional<QString> lastError;
    qint64 eventCount = 0;
    qint64 reminderCount = 0;

    bool operator==(const CalendarSyncState&) const = default;
};

} // namespace wobblefen
