#include "integrations/SchoolStateStore.h"

#include "integrations/CalendarSyncLogic.h"

#include <QDir>

namespace wobblefen {

SchoolStateStore::SchoolStateStore(const std::optional<QString>& directory, const QString& fileName,
                                   QString subject)
    : m_subject(std::move(subject)) {
    if (directory) {
        m_file.emplace(QDir(*directory).filePath(fileName));
        m_state = m_file->load<SchoolSyncState>().value_or(SchoolSyncState());
    }
}

void SchoolStateStore::markReminded(const QString& key) {
    if (m_state.remindedKeys.contains(key))
        return;
    m_state.remindedKeys.insert(key);
    persist();
}

void SchoolStateStore::unmarkReminded(const QString& key) {
    if (m_state.remindedKeys.remove(key))
        persist();
}

bool SchoolStateStore::syncDue(const QDateTime& now, int intervalMinutes) const {
    return CalendarSyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

void SchoolStateStore::recordSuccess(const QDateTime& startedAt, qint64 courses, qint64 deadlines) {
    m_state.recordSuccess(startedAt, courses, deadlines);
    persist();
}

void SchoolStateStore::recordFailure(const QDateTime& startedAt, const QString& error) {
    m_state.recordFailure(startedAt, error);
    persist();
}

void SchoolStateStore::persist() const {
    if (m_file)
        m_file->saveLogged(m_state, m_subject);
}

} // namespace wobblefen
