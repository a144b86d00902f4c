#include "meetings/FrameSamplingPolicy.h"

#include "meetings/FrameHash.h"

#include <algorithm>
#include <cmath>

namespace wobblefen {

FrameSamplingPolicy::FrameSamplingPolicy(double candidateInterval, double minKeepInterval,
                                         int baseHammingThreshold, int maxKeptPerWindow, double windowSeconds,
                                         double adaptiveFactor, int maxRaises)
    : m_candidateInterval(candidateInterval), m_minKeepInterval(minKeepInterval),
      m_baseHammingThreshold(baseHammingThreshold), m_maxKeptPerWindow(maxKeptPerWindow),
      m_windowSeconds(windowSeconds), m_adaptiveFactor(adaptiveFactor), m_maxRaises(maxRaises) {}

int FrameSamplingPolicy::currentThreshold() const {
    double threshold = m_baseHammingThreshold;
    for (int i = 0; i < m_raises; ++i)
        threshold *= m_adaptiveFactor;
    return int(std::min(std::round(threshold), 64.0));
}

bool FrameSamplingPolicy::shouldKeep(double timestamp, quint64 hash) {
    if (m_lastCandidateAt && timestamp - *m_lastCandidateAt < m_candidateInterval)
        return false;
    m_lastCandidateAt = timestamp;

    int left = 0;
    while (!m_keptInWindow.empty() && m_keptInWindow.front() <= timestamp - m_windowSeconds) {
        m_keptInWindow.pop_front();
        ++left;
    }
    if (left > 0)
        m_raises = std::max(m_raises - left, 0);

    if (m_maxKeptPerWindow < 1)
        return false;
    if (qsizetype(m_keptInWindow.size()) >= m_maxKeptPerWindow) {
        m_raises = std::min(m_raises + 1, m_maxRaises);
        return false;
    }
    if (m_lastKeptHash && FrameHash::hamming(*m_lastKeptHash, hash) < currentThreshold())
        return false;
    if (m_lastKeptAt && timestamp - *m_lastKeptAt < m_minKeepInterval)
        return false;

    m_lastKeptAt = timestamp;
    m_lastKeptHash = hash;
    m_keptInWindow.push_back(timestamp);
    return true;
}

} // namespace wobblefen
