#include "records/PatternNote.h"

#include "core/Json.h"
#include "core/Uuid.h"
#include "records/MemoryNote.h"
#include "records/UuidList.h"

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

PatternNote PatternNote::fromEvidence(QString text, const QList<MemoryNote>& evidence,
                                      QList<QUuid> sourceNoteIDs, double confidence) {
    PatternNote pattern;
    pattern.id = newUuid();
    pattern.text = std::move(text);
    pattern.firstObservedAt = evidence.first().createdAt;
    pattern.lastObservedAt = evidence.first().lastObservedAt;
    for (const MemoryNote& note : evidence) {
        pattern.evidenceCount += note.observationCount;
        pattern.firstObservedAt = std::min(pattern.firstObservedAt, note.createdAt);
        pattern.lastObservedAt = std::max(pattern.lastObservedAt, note.lastObservedAt);
    }
    pattern.sourceNoteIDs = std::move(sourceNoteIDs);
    pattern.confidence = confidence;
    return pattern;
}

PatternNote PatternNote::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"PatternNote"_s);
    return PatternNote{
        r.uuid(u"id"_s),
        r.string(u"text"_s),
        r.integer64(u"evidenceCount"_s),
        r.date(u"firstObservedAt"_s),
        r.date(u"lastObservedAt"_s),
        readUuidList(r, u"sourceNoteIDs"_s),
        r.number(u"confidence"_s),
    };
}

QJsonValue PatternNote::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"id"_s, id);
    JsonWrite::put(o, u"text"_s, text);
    JsonWrite::put(o, u"evidenceCount"_s, evidenceCount);
    JsonWrite::put(o, u"firstObservedAt"_s, firstObservedAt);
    JsonWrite::put(o, u"lastObservedAt"_s, lastObservedAt);
    JsonWrite::put(o, u"sourceNoteIDs"_s, uuidArray(sourceNoteIDs));
    JsonWrite::put(o, u"confidence"_s, confidence);
    return o;
}

} // namespace wobblefen
