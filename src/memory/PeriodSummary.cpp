#include "memory/PeriodSummary.h"

#include "records/UuidList.h"

namespace wobblefen {

PeriodSummary PeriodSummary::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("PeriodSummary"));
    PeriodSummary p;
    p.id = r.uuid(QStringLiteral("id"));
    p.periodType = r.enumValue<PeriodType>(QStringLiteral("periodType"));
    p.startDate = r.date(QStringLiteral("startDate"));
    p.endDate = r.date(QStringLiteral("endDate"));
    p.summary = r.string(QStringLiteral("summary"));
    p.chronologicalHighlights = r.stringList(QStringLiteral("chronologicalHighlights"));
    p.unresolvedIntent = r.stringList(QStringLiteral("unresolvedIntent"));
    p.sourceObservationIDs = readUuidList(r, QStringLiteral("sourceObservationIDs"));
    p.sourceDailySummaryIDs = readUuidList(r, QStringLiteral("sourceDailySummaryIDs"));
    p.createdAt = r.date(QStringLiteral("createdAt"));
    return p;
}

QJsonValue PeriodSummary::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("periodType"), periodType);
    JsonWrite::put(o, QStringLiteral("startDate"), startDate);
    JsonWrite::put(o, QStringLiteral("endDate"), endDate);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("chronologicalHighlights"), chronologicalHighlights);
    JsonWrite::put(o, QStringLiteral("unresolvedIntent"), unresolvedIntent);
    JsonWrite::put(o, QStringLiteral("sourceObservationIDs"), uuidArray(sourceObservationIDs));
    JsonWrite::put(o, QStringLiteral("sourceDailySummaryIDs"), uuidArray(sourceDailySummaryIDs));
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    return o;
}

} // namespace wobblefen
