#pragma once

#include <QtGlobal>

namespace wobblefen {

// One stretch of a recording's audio, in recorded seconds (paused time left out).
struct ChunkWindow {
    qint64 index = 0;
    double startSeconds = 0;
    double endSeconds = 0;

    bool operator==(const ChunkWindow&) const = default;
};

} // namespace wobblefen
