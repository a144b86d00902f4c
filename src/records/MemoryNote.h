#pragma once

#include "records/MemoryCategory.h"
#include "records/MemoryKind.h"
#include "records/MemorySource.h"
#include "records/MemoryStatus.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// One remembered fact about the user. Every field but `id` may change in place.
struct MemoryNote {
    QUuid id;
    QString text;
    MemoryCategory category = MemoryCategory::misc;
    MemoryKind kind = MemoryKind::fact;
    MemorySource source = MemorySource::librarianSynthesis;
    std::optional<double> confidence;
    QDateTime createdAt;
    QDateTime lastObservedAt;
    qint64 observationCount = 1;
    QList<QUuid> supersedes;
    MemoryStatus status = MemoryStatus::active;
    bool isTemporary = false;
    std::optional<QDateTime> expiresAt;

    bool operator==(const MemoryNote&) const = default;

    // Lenient, so that notes written by older versions still read: only `id` and `text` are
    // required, and a missing key (or null) takes its default. `now` is the moment of reading, the
    // default creation time. A present key of the wrong type or an unknown case still fails.
    static MemoryNote fromJson(const QJsonValue& value, const QDateTime& now);
    QJsonValue toJson() const;
};

} // namespace wobblefen
