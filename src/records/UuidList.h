#pragma once

#include "core/Json.h"

#include <QJsonArray>
#include <QList>
#include <QUuid>

namespace wobblefen {

// Lists of ids are arrays of their canonical text. Reading fails on any element that is not an id.
QList<QUuid> readUuidList(const JsonReader& reader, const QString& key);
// As above, with `fallback` for a missing key or null.
QList<QUuid> readUuidList(const JsonReader& reader, const QString& key, const QList<QUuid>& fallback);
QJsonArray uuidArray(const QList<QUuid>& ids);

} // namespace wobblefen
