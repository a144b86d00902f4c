#include "memory/DailySession.h"

#include "core/Json.h"
#include "records/UuidList.h"

namespace wobblefen {

DailySession DailySession::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("DailySession"));
    DailySession s;
    s.id = r.uuid(QStringLiteral("id"));
    s.dayKey = r.string(QStringLiteral("dayKey"));
    s.startedAt = r.date(QStringLiteral("startedAt"));
    s.lastActivityAt = r.date(QStringLiteral("lastActivityAt"));
    s.endedAt = r.optDate(QStringLiteral("endedAt"));
    s.turnCount = r.integer64(QStringLiteral("turnCount"));
    s.summary = r.optString(QStringLiteral("summary"));
    s.activitySummary = r.optString(QStringLiteral("activitySummary"));
    s.observationIDs = readUuidList(r, QStringLiteral("observationIDs"));
    s.dailySummaryID = r.optUuid(QStringLiteral("dailySummaryID"));
    s.previousSessionID = r.optUuid(QStringLiteral("previousSessionID"));
    s.isImported = r.boolean(QStringLiteral("isImported"));
    return s;
}

QJsonValue DailySession::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("dayKey"), dayKey);
    JsonWrite::put(o, QStringLiteral("startedAt"), startedAt);
    JsonWrite::put(o, QStringLiteral("lastActivityAt"), lastActivityAt);
    JsonWrite::put(o, QStringLiteral("endedAt"), endedAt);
    JsonWrite::put(o, QStringLiteral("turnCount"), turnCount);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("activitySummary"), activitySummary);
    JsonWrite::put(o, QStringLiteral("observationIDs"), uuidArray(observationIDs));
    JsonWrite::put(o, QStringLiteral("dailySummaryID"), dailySummaryID);
    JsonWrite::put(o, QStringLiteral("previousSessionID"), previousSessionID);
    JsonWrite::put(o, QStringLiteral("isImported"), isImported);
    return o;
}

} // namespace wobblefen
