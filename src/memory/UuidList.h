#pragma once

#include "core/Json.h"
#include "core/Uuid.h"

#include <QList>
#include <QUuid>

namespace wobblefen::UuidList {

// Reads a required array of UUID texts; any other element fails the record.
inline QList<QUuid> read(const JsonReader& reader, const QString& key) {
    QList<QUuid> ids;
    for (const QJsonValue& item : reader.array(key)) {
        const auto id = item.isString() ? parseUuid(item.toString()) : std::nullopt;
        if (!id)
            reader.fail(key, QStringLiteral("expected an array of UUIDs"));
        ids << *id;
    }
    return ids;
}

inline QJsonArray write(const QList<QUuid>& ids) {
    QJsonArray array;
    for (const QUuid& id : ids)
        array.append(uuidText(id));
    return array;
}

} // namespace wobblefen::UuidList
