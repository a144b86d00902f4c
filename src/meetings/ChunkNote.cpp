#include "meetings/ChunkNote.h"

#include "core/Json.h"

namespace wobblefen {

ChunkNote ChunkNote::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ChunkNote"));
    ChunkNote note;
    note.index = r.integer64(QStringLiteral("index"));
    note.startSeconds = r.number(QStringLiteral("startSeconds"));
    note.endSeconds = r.number(QStringLiteral("endSeconds"));
    note.text = r.string(QStringLiteral("text"));
    note.failed = r.boolean(QStringLiteral("failed"));
    return note;
}

QJsonValue ChunkNote::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("index"), index);
    JsonWrite::put(o, QStringLiteral("startSeconds"), startSeconds);
    JsonWrite::put(o, QStringLiteral("endSeconds"), endSeconds);
    JsonWrite::put(o, QStringLiteral("text"), text);
    JsonWrite::put(o, QStringLiteral("failed"), failed);
    return o;
}

} // namespace wobblefen
