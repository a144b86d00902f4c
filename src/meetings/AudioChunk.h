#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace wobblefen {

// One encoded audio window of a recording. Empty data: the window held no samples or could not be
// encoded; the owner treats it as a failed chunk.
struct AudioChunk {
    qint64 index = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    QByteArray m4aData;

    bool operator==(const AudioChunk&) const = default;
};

} // namespace wobblefen
