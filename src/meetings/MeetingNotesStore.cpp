#include "meetings/MeetingNotesStore.h"

#include "core/Log.h"
#include "core/Uuid.h"

#include <algorithm>

namespace wobblefen {

MeetingNotesStore::MeetingNotesStore(const std::optional<QString>& directory) {
    if (!directory)
        return;
    m_store.emplace(*directory + QStringLiteral("/meetings.json"));
    m_records = m_store->load<QList<MeetingRecord>>().value_or(QList<MeetingRecord>());
    failInterrupted();
}

// The store is built once, at start-up, before any capture can run: a meeting still recording or
// waiting for its merged notes was cut off by a quit or crash and would otherwise stay so for ever,
// a state the notes views can neither finish nor discard.
void MeetingNotesStore::failInterrupted() {
    bool changed = false;
    for (MeetingRecord& record : m_records) {
        if (record.status != MeetingRecord::Status::recording &&
            record.status != MeetingRecord::Status::processing)
            continue;
        rurezLog(QStringLiteral("note-taker: meeting %1 was interrupted while %2; marked failed")
                     .arg(uuidText(record.id), enumName(record.status)));
        record.status = MeetingRecord::Status::failed;
        changed = true;
    }
    if (changed)
        persist();
}

void MeetingNotesStore::save(const MeetingRecord& record) {
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&](const MeetingRecord& r) { return r.id == record.id; });
    if (found != m_records.end())
        *found = record;
    else
        m_records << record;
    persist();
}

QList<MeetingRecord> MeetingNotesStore::list() const {
    QList<MeetingRecord> sorted = m_records;
    std::stable_sort(sorted.begin(), sorted.end(), [](const MeetingRecord& a, const MeetingRecord& b) {
        return a.startedAt > b.startedAt;
    });
    return sorted;
}

std::optional<MeetingRecord> MeetingNotesStore::get(const QUuid& id) const {
    for (const MeetingRecord& record : m_records) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

void MeetingNotesStore::remove(const QUuid& id) {
    if (m_records.removeIf([&](const MeetingRecord& r) { return r.id == id; }) > 0)
        persist();
}

void MeetingNotesStore::deleteAll() {
    m_records.clear();
    persist();
}

void MeetingNotesStore::persist() const {
    if (m_store)
        m_store->saveLogged(m_records, QStringLiteral("meetings"));
}

} // namespace wobblefen
