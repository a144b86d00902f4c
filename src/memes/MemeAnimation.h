#pragma once

#include <QImage>
#include <QList>

namespace wobblefen {

// The decoded pictures of one meme: a still image is one frame.
class MemeAnimation {
public:
    // Needs at least one frame and one duration (seconds) per frame; anything else is a caller's
    // mistake and throws std::invalid_argument.
    MemeAnimation(QList<QImage> frames, QList<double> durations);

    const QList<QImage>& frames() const { return m_frames; }
    const QList<double>& durations() const { return m_durations; }
    // The sum of the durations, but never below 0.001 s, so looping never divides by zero.
    double totalDuration() const { return m_totalDuration; }

    // The frame to show `t` seconds after the animation started; it loops.
    const QImage& frame(double t) const;

private:
    QList<QImage> m_frames;
    QList<double> m_durations;
    double m_totalDuration = 0.001;
};

} // namespace wobblefen
