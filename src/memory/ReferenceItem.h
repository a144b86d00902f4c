#pragma once

#include "core/JSONValue.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace wobblefen {

// One durable fact filed under a reference section. Every key is required on read.
struct ReferenceItem {
    QUuid id; // fixed when the item is made
    QString path;
    QString title;
    QString summary;
    JSONValue::Object details; // named facts; may be empty but the key is always present
    QString source;            // tag of the writer
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const ReferenceItem&) const = default;

    static ReferenceItem fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
