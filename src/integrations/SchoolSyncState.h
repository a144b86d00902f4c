#pragma once

#include "core/LaterAreaInitialValues.h"

#include <QDateTime>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>

namespace wobblefen {

// The state of a school integration, the content of canvas.json or classroom.json. Every key may
// be missing on read (it then keeps its fresh value); a key of the wrong JSON type makes the file
// undecodable.
struct SchoolSyncState {
    // Start of the last sync that finished, successfully or not.
    std::optional<QDateTime> lastSyncAt;
    // "never synced", then "ok" or "failed".
    QString lastStatus = QString::fromLatin1(IntegrationSyncStateConstants::kInitialLastStatus);
    // The last failure's description; cleared by a successful sync.
    std::optional<QString> lastError;
    // Items built by the last successful sync.
    qint64 courseCount = 0;
    qint64 deadlineCount = 0;
    // Reminder keys of the deadline check-ins already given.
    QSet<QString> remindedKeys;

    // The end of a successful sync, set field by field on the state as it now stands (keys marked
    // while it ran stay): its start, "ok", no error, its counts; past 200 reminded keys, the 100 of
    // the latest days are kept.
    void recordSuccess(const QDateTime& startedAt, qint64 courses, qint64 deadlines);
    // The end of a failed sync: its start, "failed" and the error; counts and keys stay.
    void recordFailure(const QDateTime& startedAt, const QString& error);

    bool operator==(const SchoolSyncState&) const = default;

    static SchoolSyncState fromJson(const QJsonValue& value);
    // remindedKeys are written sorted, so an unchanged set writes the same file.
    QJsonValue toJson() const;
};

using CanvasSyncState = SchoolSyncState;
using ClassroomSyncState = SchoolSyncState;

} // namespace wobblefen
