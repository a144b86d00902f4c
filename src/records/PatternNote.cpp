#include "records/PatternNote.h"

#include "core/Json.h"
#include "records/UuidList.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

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
