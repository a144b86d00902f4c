#include "records/MemoryNote.h"

#include "records/UuidList.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

MemoryNote MemoryNote::fromJson(const QJsonValue& value, const QDateTime& now) {
    const JsonReader r(value, u"MemoryNote"_s);
    MemoryNote note;
    note.id = r.uuid(u"id"_s);
    note.text = r.string(u"text"_s);
    note.category = r.enumValue(u"category"_s, MemoryCategory::misc);
    note.kind = r.enumValue(u"kind"_s, MemoryKind::fact);
    note.source = r.enumValue(u"source"_s, MemorySource::librarianSynthesis);
    note.confidence = r.optNumber(u"confidence"_s);
    note.createdAt = r.date(u"createdAt"_s, now);
    note.lastObservedAt = r.date(u"lastObservedAt"_s, note.createdAt);
    note.observationCount = r.integer64(u"observationCount"_s, 1);
    note.supersedes = readUuidList(r, u"supersedes"_s, {});
    note.status = r.enumValue(u"status"_s, MemoryStatus::active);
    note.isTemporary = r.boolean(u"isTemporary"_s, false);
    note.expiresAt = r.optDate(u"expiresAt"_s);
    return note;
}

QJsonValue MemoryNote::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"id"_s, id);
    JsonWrite::put(o, u"text"_s, text);
    JsonWrite::put(o, u"category"_s, category);
    JsonWrite::put(o, u"kind"_s, kind);
    JsonWrite::put(o, u"source"_s, source);
    JsonWrite::put(o, u"confidence"_s, confidence);
    JsonWrite::put(o, u"createdAt"_s, createdAt);
    JsonWrite::put(o, u"lastObservedAt"_s, lastObservedAt);
    JsonWrite::put(o, u"observationCount"_s, observationCount);
    JsonWrite::put(o, u"supersedes"_s, uuidArray(supersedes));
    JsonWrite::put(o, u"status"_s, status);
    JsonWrite::put(o, u"isTemporary"_s, isTemporary);
    JsonWrite::put(o, u"expiresAt"_s, expiresAt);
    return o;
}

} // namespace wobblefen
