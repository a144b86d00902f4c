#include "meetings/ContentStopMonitor.h"

#include "meetings/FrameHash.h"

namespace wobblefen {

void ContentStopMonitor::noteAudio(float rms, double now) {
    if (!m_startedAt)
        m_startedAt = now;
    // A NaN level compares false: it counts as quiet.
    if (rms >= rmsSilenceThreshold) {
        m_lastSoundAt = now;
        if (!m_continuousSoundBeganAt)
            m_continuousSoundBeganAt = now;
    } else {
        m_continuousSoundBeganAt.reset();
    }
}

void ContentStopMonitor::noteFrame(quint64 hash, double now) {
    if (!m_startedAt)
        m_startedAt = now;
    // Judged against the previous frame only, so a slow drift is no motion.
    if (!m_lastHash || FrameHash::hamming(*m_lastHash, hash) >= motionHammingThreshold)
        m_lastMotionAt = now;
    m_lastHash = hash;
}

bool ContentStopMonitor::shouldPauseForIdleContent(double now) const {
    if (!m_startedAt)
        return false;
    const double silence = now - m_lastSoundAt.value_or(*m_startedAt);
    const double stillness = now - m_lastMotionAt.value_or(*m_startedAt);
    return silence >= pauseAfterSeconds && stillness >= pauseAfterSeconds;
}

bool ContentStopMonitor::shouldResumeForActiveAudio(double now) const {
    return m_continuousSoundBeganAt && now - *m_continuousSoundBeganAt >= resumeAfterSeconds;
}

} // namespace wobblefen
