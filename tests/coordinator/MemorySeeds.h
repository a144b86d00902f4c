#pragma once

#include "memory/DatedObservation.h"
#include "memory/MemoryStoreData.h"
#include "memory/ReferenceItem.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/MemoryNote.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <QJsonDocument>
#include <QUuid>

namespace wobblefen::test {

// Readable fixed ids: the short id (first eight characters) is `n` in hex, so ids of one `n` share
// their short id and differ only in `serial`.
inline QUuid seedID(int n, int serial = 0) {
    return QUuid::fromString(QStringLiteral("%1-0000-4000-8000-%2")
                                 .arg(n, 8, 16, QLatin1Char('0'))
                                 .arg(serial, 12, 10, QLatin1Char('0')));
}

inline MemoryNote seedNote(const QUuid& id, const QString& text, MemoryStatus status = MemoryStatus::active) {
    MemoryNote note;
    note.id = id;
    note.text = text;
    note.createdAt = at("2025-03-01T08:00:00Z");
    note.lastObservedAt = note.createdAt;
    note.status = status;
    return note;
}

// Writes memory.json into the folder, for a memory store built on it afterwards.
inline void writeNotes(const TempDataDir& dir, const QList<MemoryNote>& notes) {
    MemoryStoreData data;
    data.notes = notes;
    dir.write(QStringLiteral("memory.json"), QJsonDocument(data.toJson().toObject()).toJson());
}

inline ReferenceItem seedItem(const QUuid& id, const QString& path, const QString& title) {
    ReferenceItem item;
    item.id = id;
    item.path = path;
    item.title = title;
    item.summary = title;
    item.source = QStringLiteral("test");
    item.createdAt = at("2025-03-01T08:00:00Z");
    item.updatedAt = item.createdAt;
    return item;
}

// Adds a confirmed custom section when the path is not a built-in one, then the item.
inline void addItem(ReferenceMemoryStore& store, const ReferenceItem& item) {
    store.proposeSection(item.path, item.path, QString());
    store.confirmSection(item.path);
    store.upsertItem(item);
}

inline DatedObservation seedObservation(const QUuid& id, const char* occurredAt, const QString& summary,
                                        const QStringList& tags = {}) {
    DatedObservation o;
    o.id = id;
    o.occurredAt = at(occurredAt);
    o.recordedAt = o.occurredAt;
    o.summary = summary;
    o.source = ObservationSource::systemObserved;
    o.tags = tags;
    return o;
}

} // namespace wobblefen::test
