#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>

namespace wobblefen {

// Whether to keep a meeting frame: candidates at least `candidateInterval` apart, kept frames at
// least `minKeepInterval` apart and far enough (in hash bits) from the last kept one, at most
// `maxKeptPerWindow` per sliding `windowSeconds`. A full budget raises the distance needed, once
// per rejected candidate; each kept frame leaving the window lowers it again. Plain value.
class FrameSamplingPolicy {
public:
    static constexpr double kCandidateInterval = 3;
    static constexpr double kMinKeepInterval = 10;
    static constexpr int kBaseHammingThreshold = 10;
    static constexpr int kMaxKeptPerWindow = 40;
    static constexpr double kWindowSeconds = 3600;
    static constexpr double kAdaptiveFactor = 1.5;
    static constexpr int kMaxRaises = 8;

    explicit FrameSamplingPolicy(double candidateInterval = kCandidateInterval,
                                 double minKeepInterval = kMinKeepInterval,
                                 int baseHammingThreshold = kBaseHammingThreshold,
                                 int maxKeptPerWindow = kMaxKeptPerWindow,
                                 double windowSeconds = kWindowSeconds,
                                 double adaptiveFactor = kAdaptiveFactor, int maxRaises = kMaxRaises);

    // The least Hamming distance a frame needs now: the base threshold raised `raises` times by the
    // adaptive factor, rounded half away from zero, at most 64.
    int currentThreshold() const;
    int raises() const { return m_raises; }

    bool shouldKeep(double timestamp, quint64 hash);

    bool operator==(const FrameSamplingPolicy&) const = default;

private:
    double m_candidateInterval;
    double m_minKeepInterval;
    int m_baseHammingThreshold;
    int m_maxKeptPerWindow;
    double m_windowSeconds;
    double m_adaptiveFactor;
    int m_maxRaises;

    std::optional<double> m_lastCandidateAt;
    std::optional<double> m_lastKeptAt;
    std::optional<quint64> m_lastKeptHash;
    std::deque<double> m_keptInWindow; // ascending
    int m_raises = 0;
};

} // namespace wobblefen
