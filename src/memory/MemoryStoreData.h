#pragma once

#include "records/MemoryNote.h"
#include "records/PatternNote.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>

#include <optional>

namespace wobblefen {

// The root of memory.json. Every key may be missing (older files lack some) and takes its default;
// a present key of the wrong type makes the file unreadable.
struct MemoryStoreData {
    static constexpr qint64 kCurrentVersion = 2;

    qint64 version = kCurrentVersion;
    QList<MemoryNote> notes;     // most recently added first
    QList<PatternNote> patterns; // in the order they were appended
    std::optional<QDateTime> lastCleanupAt;
    std::optional<qint64> lastCleanupTokenCount;
    std::optional<QDateTime> updatedAt;

    bool operator==(const MemoryStoreData&) const = default;

    // `now` is the moment of reading: the creation time of notes stored without one.
    static MemoryStoreData fromJson(const QJsonValue& value, const QDateTime& now);
    QJsonValue toJson() const;
};

} // namespace wobblefen
