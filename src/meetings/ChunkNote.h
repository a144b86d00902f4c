#pragma once

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// The notes of one audio chunk of a meeting; identified by its window index. Every key is required
// when read.
struct ChunkNote {
    qint64 index = 0;        // the chunk's audio window
    double startSeconds = 0; // window start, seconds from the start of the recording
    double endSeconds = 0;   // window end
    QString text;            // Markdown sections; empty for a failed chunk
    bool failed = false;     // the chunk produced no notes

    bool operator==(const ChunkNote&) const = default;

    static ChunkNote fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
