#pragma once

#include "meetings/MeetingFrame.h"

#include <QMutex>

#include <functional>
#include <limits>
#include <optional>

namespace wobblefen {

// Turns a window stream's frames into recording times: counts from the first frame and leaves out
// every pause, from the first frame seen while paused (or the last one forwarded before it) to the
// first one forwarded after. Frames run on the capture thread; pause and resume come from the GUI
// thread; one mutex guards the accounting and is never held while a callback runs.
class MeetingStreamSink {
public:
    using FrameHandler = std::function<void(const MeetingFrame&)>;

    explicit MeetingStreamSink(FrameHandler onFrame) : m_onFrame(std::move(onFrame)) {}
    MeetingStreamSink(const MeetingStreamSink&) = delete;
    MeetingStreamSink& operator=(const MeetingStreamSink&) = delete;

    // A complete frame taken at `mediaTime` (seconds); `now` is the monotonic time of arrival.
    void frame(const QImage& image, double mediaTime, double now);
    void pause();
    void resume();
    // When the last complete frame arrived, forwarded or not; minus infinity before the first.
    double lastFrameAt() const;

private:
    const FrameHandler m_onFrame;
    mutable QMutex m_lock;
    std::optional<double> m_firstVideoTime;
    std::optional<double> m_lastForwardedTime;
    double m_pausedAccum = 0;
    std::optional<double> m_pauseAnchorTime;
    bool m_paused = false;
    bool m_wantPauseAnchor = false;
    bool m_wantResumeAdjust = false;
    double m_lastFrameAt = -std::numeric_limits<double>::infinity();
};

} // namespace wobblefen
