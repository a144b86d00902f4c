#pragma once

#include "meetings/ChunkWindow.h"

#include <QList>

#include <optional>

namespace wobblefen {

// Decides which overlapping audio windows of a recording are complete. Window i covers
// [i × stride, i × stride + chunkSeconds] with stride = chunkSeconds − overlapSeconds. The latest
// ended window is held back so that a short tail at the end can join it. Plain value; no locking.
class ChunkPlanner {
public:
    static constexpr double kChunkSeconds = 1200;
    static constexpr double kOverlapSeconds = 30;
    static constexpr double kMinFinalChunkSeconds = 60;

    // Requires 0 ≤ overlapSeconds < chunkSeconds.
    explicit ChunkPlanner(double chunkSeconds = kChunkSeconds, double overlapSeconds = kOverlapSeconds,
                          double minFinalChunkSeconds = kMinFinalChunkSeconds);

    double chunkSeconds() const { return m_chunkSeconds; }
    double overlapSeconds() const { return m_overlapSeconds; }
    double minFinalChunkSeconds() const { return m_minFinalChunkSeconds; }
    qint64 nextIndex() const { return m_nextIndex; }
    const std::optional<ChunkWindow>& pending() const { return m_pending; }

    double stride() const { return m_chunkSeconds - m_overlapSeconds; }
    // No audio before this time will be needed again.
    double prunableBeforeSeconds() const;

    // The windows that may be delivered now that `totalSeconds` of audio have been taken in.
    QList<ChunkWindow> advance(double totalSeconds);
    // The remaining windows at the end of a recording of `totalSeconds`; afterwards nothing is
    // pending.
    QList<ChunkWindow> finish(double totalSeconds);

    bool operator==(const ChunkPlanner&) const = default;

private:
    double endOf(qint64 index) const { return double(index) * stride() + m_chunkSeconds; }
    ChunkWindow window(qint64 index) const { return {index, double(index) * stride(), endOf(index)}; }

    double m_chunkSeconds;
    double m_overlapSeconds;
    double m_minFinalChunkSeconds;
    qint64 m_nextIndex = 0;
    std::optional<ChunkWindow> m_pending;
};

} // namespace wobblefen
