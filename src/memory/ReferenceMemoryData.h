#pragma once

#include "memory/ReferenceItem.h"
#include "memory/ReferenceSectionMeta.h"

#include <QJsonValue>
#include <QList>

namespace wobblefen {

// The whole content of reference.json. All three keys are required on read.
struct ReferenceMemoryData {
    qint64 version = 1;                   // kept as read; never interpreted
    QList<ReferenceItem> items;           // insertion order
    QList<ReferenceSectionMeta> sections; // stored order

    bool operator==(const ReferenceMemoryData&) const = default;

    static ReferenceMemoryData fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
