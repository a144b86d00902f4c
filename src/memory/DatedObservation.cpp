#include "memory/DatedObservation.h"

#include "memory/MemoryText.h"
#include "records/UuidList.h"

namespace wobblefen {

QString displayName(ObservationSource source) {
    switch (source) {
    case ObservationSource::explicitUser:
        return QStringLiteral("You said");
    case ObservationSource::systemObserved:
        return QStringLiteral("Observed");
    case ObservationSource::librarianSynthesis:
        return QStringLiteral("Librarian");
    case ObservationSource::intervention:
        return QStringLiteral("Proactive message");
    case ObservationSource::migrated:
        return QStringLiteral("Imported");
    }
    return QString();
}

QString DatedObservation::searchableText() const {
    QStringList parts;
    parts.reserve(observedFacts.size() + tags.size() + 3);
    parts << summary << observedFacts;
    if (inference)
        parts << *inference;
    if (uncertainty)
        parts << *uncertainty;
    parts << tags;
    return MemoryText::normalize(parts.join(u' '));
}

DatedObservation DatedObservation::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("DatedObservation"));
    DatedObservation o;
    o.id = r.uuid(QStringLiteral("id"));
    o.occurredAt = r.date(QStringLiteral("occurredAt"));
    o.recordedAt = r.date(QStringLiteral("recordedAt"));
    o.summary = r.string(QStringLiteral("summary"));
    o.observedFacts = r.stringList(QStringLiteral("observedFacts"));
    o.inference = r.optString(QStringLiteral("inference"));
    o.uncertainty = r.optString(QStringLiteral("uncertainty"));
    o.source = r.enumValue<ObservationSource>(QStringLiteral("source"));
    o.tags = r.stringList(QStringLiteral("tags"));
    o.relatedMemoryIDs = readUuidList(r, QStringLiteral("relatedMemoryIDs"));
    o.relatedReferencePaths = r.stringList(QStringLiteral("relatedReferencePaths"));
    o.archivedIntoPeriodID = r.optUuid(QStringLiteral("archivedIntoPeriodID"));
    return o;
}

QJsonValue DatedObservation::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("occurredAt"), occurredAt);
    JsonWrite::put(o, QStringLiteral("recordedAt"), recordedAt);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("observedFacts"), observedFacts);
    JsonWrite::put(o, QStringLiteral("inference"), inference);
    JsonWrite::put(o, QStringLiteral("uncertainty"), uncertainty);
    JsonWrite::put(o, QStringLiteral("source"), source);
    JsonWrite::put(o, QStringLiteral("tags"), tags);
    JsonWrite::put(o, QStringLiteral("relatedMemoryIDs"), uuidArray(relatedMemoryIDs));
    JsonWrite::put(o, QStringLiteral("relatedReferencePaths"), relatedReferencePaths);
    JsonWrite::put(o, QStringLiteral("archivedIntoPeriodID"), archivedIntoPeriodID);
    return o;
}

} // namespace wobblefen
