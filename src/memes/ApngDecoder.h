#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace wobblefen {

// Animated PNG through FFmpeg's apng demuxer and decoder (Qt reads only the first frame).
class ApngDecoder {
public:
    struct Frames {
        QList<QImage> images;
        // Each frame's display time in milliseconds as the file states it; 0 where it states none.
        QList<double> delaysMs;
    };

    // A PNG whose animation control chunk comes before its first image data.
    static bool isApng(const QString& path);
    // The first `maxFrames` frames, each passed through `prepareFrame` as soon as it is decoded (so
    // only one full-size frame is held at a time); none when the file cannot be decoded, or
    // declares a size beyond QImageReader's allocation limit.
    static std::optional<Frames> decode(const QString& path, int maxFrames,
                                        std::function<QImage(QImage)> prepareFrame);
};

} // namespace wobblefen
