#include "meetings/ChunkNote.h"

#include "core/Json.h"

namespace wobblefen {

ChunkNote ChunkNote::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ChunkNote"));
    ChunkNote c;
    c.index = r.integer64(QStringLiteral("index"));
    c.startSeconds = r.number(QStringLiteral("startSeconds"));
    c.endSeconds = r.number(QStringLiteral("endSeconds"));
    c.text = r.string(QStringLiteral("text"));
    c.failed = r.boolean(QStringLiteral("failed"));
    return c;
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
