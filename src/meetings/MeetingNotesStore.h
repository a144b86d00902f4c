#pragma once

#include "meetings/MeetingRecord.h"
#include "records/JSONFileStore.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// Every recorded meeting, in meetings.json in the data folder, in the order each was first saved.
// GUI-thread object; every change writes the whole file.
class MeetingNotesStore {
public:
    // No directory: memory only, never writes. With one, loads meetings.json (missing or unreadable:
    // empty) and closes out meetings that a quit or crash left recording or processing: they become
    // failed, with one log line each, and the file is written once.
    explicit MeetingNotesStore(const std::optional<QString>& directory);

    const QList<MeetingRecord>& records() const { return m_records; }

    // Replaces the first record with the same id in place, else appends; then writes.
    void save(const MeetingRecord& record);
    // All records, newest start first; equal starts keep store order.
    QList<MeetingRecord> list() const;
    std::optional<MeetingRecord> get(const QUuid& id) const;
    // Removes every record with the id; writes only when one went.
    void remove(const QUuid& id);
    // Empties the store and writes, even when it was already empty.
    void deleteAll();

private:
    void failInterrupted();
    void persist() const;

    QList<MeetingRecord> m_records;
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
