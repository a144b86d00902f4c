#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

namespace wobblefen {

// One recorded tool call, kept in memory only. Every key is required on read.
struct MemoryToolLogEntry {
    QString name;
    QString argsSummary; // "key=value, ..." sorted by key
    bool ok = false;
    qint64 resultBytes = 0; // characters of the returned text, despite the name
    QDateTime timestamp;

    bool operator==(const MemoryToolLogEntry&) const = default;

    static MemoryToolLogEntry fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
