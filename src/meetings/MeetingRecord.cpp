#include "meetings/MeetingRecord.h"

namespace wobblefen {

MeetingRecord MeetingRecord::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MeetingRecord"));
    MeetingRecord m;
    m.id = r.uuid(QStringLiteral("id"));
    m.vovName = r.string(QStringLiteral("vovName"));
    m.windowTitle = r.optString(QStringLiteral("windowTitle"));
    m.startedAt = r.date(QStringLiteral("startedAt"));
    m.durationSeconds = r.integer64(QStringLiteral("durationSeconds"));
    m.status = r.enumValue<Status>(QStringLiteral("status"));
    m.chunkNotes = r.list<ChunkNote>(QStringLiteral("chunkNotes"), &ChunkNote::fromJson);
    m.finalNotes = r.optString(QStringLiteral("finalNotes"));
    m.captureTarget = r.string(QStringLiteral("captureTarget"), QStringLiteral("zoom"));
    return m;
}

QJsonValue MeetingRecord::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("vovName"), vovName);
    JsonWrite::put(o, QStringLiteral("windowTitle"), windowTitle);
    JsonWrite::put(o, QStringLiteral("startedAt"), startedAt);
    JsonWrite::put(o, QStringLiteral("durationSeconds"), durationSeconds);
    JsonWrite::put(o, QStringLiteral("status"), status);
    JsonWrite::put(o, QStringLiteral("chunkNotes"),
                   JsonWrite::array(chunkNotes, [](const ChunkNote& note) { return note.toJson(); }));
    JsonWrite::put(o, QStringLiteral("finalNotes"), finalNotes);
    JsonWrite::put(o, QStringLiteral("captureTarget"), captureTarget);
    return o;
}

} // namespace wobblefen
