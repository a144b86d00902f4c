#include "integrations/CalendarSyncState.h"

#include "core/Json.h"

namespace wobblefen {

CalendarSyncState CalendarSyncState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CalendarSyncState"));
    CalendarSyncState state;
    state.lastSyncAt = r.optDate(QStringLiteral("lastSyncAt"));
    state.lastStatus = r.string(QStringLiteral("lastStatus"), state.lastStatus);
    state.lastError = r.optString(QStringLiteral("lastError"));
    state.eventCount = r.integer64(QStringLiteral("eventCount"), state.eventCount);
    state.reminderCount = r.integer64(QStringLiteral("reminderCount"), state.reminderCount);
    return state;
}

QJsonValue CalendarSyncState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("lastSyncAt"), lastSyncAt);
    JsonWrite::put(o, QStringLiteral("lastStatus"), lastStatus);
    JsonWrite::put(o, QStringLiteral("lastError"), lastError);
    JsonWrite::put(o, QStringLiteral("eventCount"), eventCount);
    JsonWrite::put(o, QStringLiteral("reminderCount"), reminderCount);
    return o;
}

} // namespace wobblefen
