#pragma once

#include "core/LaterAreaInitialValues.h"

#include <QDateTime>
#include <QJsonValue>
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

    // Every key is optional on read (a missing one takes the default above); a key of the wrong
    // type makes the whole file unreadable. Absent optionals are left out on write.
    static CalendarSyncState fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
