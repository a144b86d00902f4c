#pragma once

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// The notes of one audio chunk of a recorded meeting. Every key is required on read.
struct ChunkNote {
    qint64 index = 0;        // the chunk's audio window, numbered from 0
    double startSeconds = 0; // from the start of the recording
    double endSeconds = 0;
    QString text; // Markdown sections; empty for a failed chunk
    bool failed = false;

    bool operator==(const ChunkNote&) const = default;

    static ChunkNote fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
