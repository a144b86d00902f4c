#pragma once

#include "memes/MemeAnimation.h"

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace wobblefen {

// Turns an image file into the frames of a meme: at most 120 frames, each at most 512 pixels on
// its longer side, turned as the file's orientation says. Safe to call from any thread.
class MemeDecoder {
public:
    static constexpr int kMaxFrames = 120;
    static constexpr int kMaxPixelSize = 512;
    static constexpr double kDefaultDelay = 0.1;
    static constexpr double kMinimumDelay = 0.02;

    // A regular file that holds at least one image of a format we can read.
    static bool isImage(const QString& path);
    // The frames and durations, or none when the file is missing, holds no image, or one of the
    // frames to show cannot be decoded (a truncated GIF among them).
    static std::optional<MemeAnimation> decodeAnimation(const QString& path);

    // The display time in seconds of a frame whose file states `delayMs` (none or <= 0: nothing
    // stated): 0.1 s when nothing is stated, never below 0.02 s.
    static double frameDelay(std::optional<double> delayMs);
    // The size a frame of `size` is decoded at: the longer side at most 512, never enlarged.
    static QSize boundedSize(QSize size);

    // The delay of each of the first `maxImages` images of a GIF, in hundredths of a second as
    // stored (none for an image without a graphic control extension). None when the file is not a
    // GIF or ends in the middle of a block before the last of those images is complete.
    static std::optional<QList<std::optional<int>>> gifDelays(const QString& path, int maxImages);
};

} // namespace wobblefen
