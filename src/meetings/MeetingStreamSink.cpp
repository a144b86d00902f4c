#include "meetings/MeetingStreamSink.h"

#include <cmath>

namespace wobblefen {

void MeetingStreamSink::frame(const QImage& image, double mediaTime, double now) {
    double seconds = 0;
    {
        QMutexLocker locker(&m_lock);
        if (!m_firstVideoTime)
            m_firstVideoTime = mediaTime;
        m_lastFrameAt = now;
        if (m_paused) {
            if (m_wantPauseAnchor) {
                m_pauseAnchorTime = mediaTime;
                m_wantPauseAnchor = false;
            }
            return;
        }
        if (m_wantResumeAdjust) {
            const double anchor = m_pauseAnchorTime.value_or(m_lastForwardedTime.value_or(mediaTime));
            m_pausedAccum += mediaTime - anchor;
            m_pauseAnchorTime.reset();
            m_wantResumeAdjust = false;
        }
        seconds = (mediaTime - *m_firstVideoTime) - m_pausedAccum;
        if (!(seconds >= 0))
            seconds = 0;
        m_lastForwardedTime = mediaTime;
    }
    m_onFrame(MeetingFrame{image, seconds});
}

void MeetingStreamSink::pause() {
    QMutexLocker locker(&m_lock);
    if (!m_paused) {
        m_paused = true;
        m_wantPauseAnchor = true;
    }
}

void MeetingStreamSink::resume() {
    QMutexLocker locker(&m_lock);
    if (m_paused) {
        m_paused = false;
        m_wantPauseAnchor = false;
        m_wantResumeAdjust = true;
    }
}

double MeetingStreamSink::lastFrameAt() const {
    QMutexLocker locker(&m_lock);
    return m_lastFrameAt;
}

} // namespace wobblefen
