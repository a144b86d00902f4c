#include "records/UuidList.h"

#include "core/Uuid.h"

namespace wobblefen {

namespace {

QList<QUuid> decodeIds(const JsonReader& reader, const QString& key, const QJsonArray& values) {
    QList<QUuid> ids;
    ids.reserve(values.size());
    for (const QJsonValue& value : values) {
        const auto id = value.isString() ? parseUuid(value.toString()) : std::nullopt;
        if (!id)
            reader.fail(key, QStringLiteral("expected an array of UUIDs"));
        ids << *id;
    }
    return ids;
}

} // namespace

QList<QUuid> readUuidList(const JsonReader& reader, const QString& key) {
    return decodeIds(reader, key, reader.array(key));
}

QList<QUuid> readUuidList(const JsonReader& reader, const QString& key, const QList<QUuid>& fallback) {
    const auto values = reader.optArray(key);
    return values ? decodeIds(reader, key, *values) : fallback;
}

QJsonArray uuidArray(const QList<QUuid>& ids) {
    return JsonWrite::array(ids, [](const QUuid& id) { return uuidText(id); });
}

} // namespace wobblefen
