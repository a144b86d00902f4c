#pragma once

#include "core/Json.h"

#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace wobblefen {

// A folder the user registered as a read-only source of app data. Read strictly: a source that
// lacks a key fails the settings file that holds it.
struct VovDataSource {
    QUuid id;
    // The short name by which the user and the model refer to the source.
    QString name;
    QString rootPath;
    // A switched-off source stays registered, but reading from it is refused.
    bool enabled = false;

    bool operator==(const VovDataSource&) const = default;

    static VovDataSource fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
