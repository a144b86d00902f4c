#include "meetings/ChunkPlanner.h"

#include <algorithm>
#include <cmath>

namespace wobblefen {

ChunkPlanner::ChunkPlanner(double chunkSeconds, double overlapSeconds, double minFinalChunkSeconds)
    : m_chunkSeconds(chunkSeconds), m_overlapSeconds(overlapSeconds),
      m_minFinalChunkSeconds(minFinalChunkSeconds) {
    Q_ASSERT(overlapSeconds >= 0 && overlapSeconds < chunkSeconds);
}

double ChunkPlanner::prunableBeforeSeconds() const {
    return m_pending ? m_pending->startSeconds : stride() * double(m_nextIndex);
}

QList<ChunkWindow> ChunkPlanner::advance(double totalSeconds) {
    const qint64 n = m_nextIndex;
    if (endOf(n) > totalSeconds)
        return {};
    if (!m_pending && endOf(n + 1) > totalSeconds) {
        m_pending = window(n);
        m_nextIndex = n + 1;
        return {};
    }
    // The highest ended window: estimated by division, then settled against endOf itself so the
    // rule "ended when its end ≤ t" holds exactly whatever the rounding.
    qint64 last = std::max(n, qint64(std::floor((totalSeconds - m_chunkSeconds) / stride())));
    while (last > n && endOf(last) > totalSeconds)
        --last;
    while (endOf(last + 1) <= totalSeconds)
        ++last;

    QList<ChunkWindow> result;
    if (m_pending)
        result << *m_pending;
    for (qint64 i = n; i < last; ++i)
        result << window(i);
    m_pending = window(last);
    m_nextIndex = last + 1;
    return result;
}

QList<ChunkWindow> ChunkPlanner::finish(double totalSeconds) {
    QList<ChunkWindow> result = advance(totalSeconds);
    const qint64 n = m_nextIndex;
    const double tailStart = double(n) * stride();
    const double tail = totalSeconds - tailStart;
    const bool merged = std::max(tail, 0.0) < m_minFinalChunkSeconds && n != 0;
    if (m_pending) {
        ChunkWindow held = *m_pending;
        if (merged && held.endSeconds <= totalSeconds)
            held.endSeconds = totalSeconds;
        result << held;
        m_pending.reset();
    }
    if (tail > 0 && !merged) {
        result << ChunkWindow{n, tailStart, totalSeconds};
        m_nextIndex = n + 1;
    }
    return result;
}

} // namespace wobblefen
