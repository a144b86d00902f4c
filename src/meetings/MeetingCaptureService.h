#pragma once

#include "core/Scheduler.h"
#include "meetings/CapturableWindowInfo.h"
#include "meetings/CaptureTarget.h"
#include "meetings/ContentStopMonitor.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingCaptureState.h"
#include "meetings/MeetingFrame.h"
#include "meetings/MeetingStreamSink.h"
#include "platform/WindowStreaming.h"

#include <QMap>
#include <QObject>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class MonotonicClock;

// Records one meeting window for the note taker: picks the target's window, streams its frames
// (with recording times, paused time left out) and its application's sound, and keeps the state
// of the recording: stalled after 10 s without a frame, paused when the content goes idle and
// resumed when sound returns, paused for good when the window closes, failed when the stream
// breaks. GUI-thread object; audio is handed over on the capture thread and never comes here.
class MeetingCaptureService final : public QObject {
    Q_OBJECT
public:
    static constexpr double kStallThresholdSeconds = 10;
    static constexpr qint64 kWatchdogIntervalMs = 2000;
    static constexpr qint64 kWindowWatchIntervalMs = 10000;
    static constexpr double kFrameIntervalSeconds = 0.5;
    static constexpr double kMaxCaptureSide = 1568;

    using FrameHandler = std::function<void(const MeetingFrame&)>;
    using AudioHandler = std::function<void(const AudioSampleBuffer&)>;
    using StateHandler = std::function<void(const MeetingCaptureState&)>;
    using TabMismatchHandler = std::function<void(bool)>;

    MeetingCaptureService(WindowStreaming& streaming, Scheduler& scheduler, const MonotonicClock& clock,
                          QObject* parent = nullptr);
    ~MeetingCaptureService() override;

    // Starts recording the target's window and returns it. `onFrame`, `onStateChange` and
    // `onTabMismatch` run on the GUI thread, `onAudio` on the capture thread (also while paused).
    // Throws MeetingCaptureError.
    CapturableWindowInfo start(CaptureTarget target, FrameHandler onFrame, AudioHandler onAudio,
                               StateHandler onStateChange = {}, TabMismatchHandler onTabMismatch = {});
    // Ends the stream (no callback runs afterwards, not even for `idle`).
    void stop();
    void pause(MeetingPauseReason reason);
    // Only from a resumable pause.
    void resume();
    void noteAudioLevel(float rms);
    void noteFrameHash(quint64 hash);

    const MeetingCaptureState& state() const { return m_state; }
    bool isTabMismatched() const { return m_isTabMismatched; }

    // The pixel size a window of this logical size is recorded at: twice its size, the longer side
    // at most 1568, each side at least 2.
    static QSize captureSize(double width, double height);
    // For each target, whether a window of it could be recorded now; empty when the windows cannot
    // be listed.
    static QMap<CaptureTarget, bool> targetAvailability(WindowStreaming& streaming);
    static CapturableWindowInfo windowInfo(const WindowStreaming::Window& window);

    // Fresh monitors use these values; tests shorten them.
    void setMonitorTemplate(const ContentStopMonitor& monitor) { m_monitorTemplate = monitor; }

private:
    void setState(const MeetingCaptureState& state);
    void frameArrived(quint64 generation, const MeetingFrame& frame);
    void streamFailed(quint64 generation, const QString& message);
    void watchdogTick();
    void windowWatchTick();
    void scheduleWatchdog();
    void scheduleWindowWatch();

    WindowStreaming& m_streaming;
    Scheduler& m_scheduler;
    const MonotonicClock& m_clock;

    MeetingCaptureState m_state;
    bool m_isTabMismatched = false;
    std::unique_ptr<WindowStreaming::Stream> m_stream;
    std::shared_ptr<MeetingStreamSink> m_sink;
    std::unique_ptr<ScheduledCall> m_watchdog;
    std::unique_ptr<ScheduledCall> m_windowWatch;
    StateHandler m_onStateChange;
    TabMismatchHandler m_onTabMismatch;
    FrameHandler m_frameConsumer;
    CaptureTarget m_target = CaptureTarget::zoomMeeting;
    std::optional<quint32> m_capturedWindowID;
    std::optional<QString> m_capturedTitle;
    ContentStopMonitor m_monitorTemplate;
    ContentStopMonitor m_monitor;
    // Calls queued from the capture thread carry the recording they belong to; a stop or a new
    // start makes them stale.
    quint64 m_generation = 0;
};

} // namespace wobblefen
