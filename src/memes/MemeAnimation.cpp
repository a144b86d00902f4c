#include "memes/MemeAnimation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace wobblefen {

MemeAnimation::MemeAnimation(QList<QImage> frames, QList<double> durations)
    : m_frames(std::move(frames)), m_durations(std::move(durations)) {
    if (m_frames.isEmpty() || m_frames.size() != m_durations.size())
        throw std::invalid_argument("a meme animation needs one duration per frame and at least one frame");
    double sum = 0;
    for (double d : m_durations)
        sum += d;
    m_totalDuration = std::max(sum, 0.001);
}

const QImage& MemeAnimation::frame(double t) const {
    if (m_frames.size() < 2)
        return m_frames.first();
    // Remainder with the sign of t: a negative time selects nothing below and falls to the first
    // frame whose running sum exceeds it.
    const double p = std::fmod(t, m_totalDuration);
    double running = 0;
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        running += m_durations.at(i);
        if (p < running)
            return m_frames.at(i);
    }
    return m_frames.last();
}

} // namespace wobblefen
