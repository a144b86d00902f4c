#pragma once

#include "integrations/SchoolSyncState.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {

// A school integration's state and its file (canvas.json, classroom.json): read at construction
// (missing or undecodable: fresh), written after each change; without a folder, memory only. A
// failed write is logged as "rurez: failed to persist <subject>: …" and the state kept.
class SchoolStateStore {
public:
    SchoolStateStore(const std::optional<QString>& directory, const QString& fileName, QString subject);

    const SchoolSyncState& state() const { return m_state; }

    void markReminded(const QString& key);
    void unmarkReminded(const QString& key);
    bool syncDue(const QDateTime& now, int intervalMinutes) const;

    // The ends of a sync that started at `startedAt` (SchoolSyncState::recordSuccess, recordFailure),
    // each written to the file.
    void recordSuccess(const QDateTime& startedAt, qint64 courses, qint64 deadlines);
    void recordFailure(const QDateTime& startedAt, const QString& error);

private:
    void persist() const;

    SchoolSyncState m_state;
    std::optional<JSONFileStore> m_file;
    QString m_subject;
};

} // namespace wobblefen
