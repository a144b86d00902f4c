#include "meetings/MeetingCaptureService.h"

#include "core/MonotonicClock.h"
#include "meetings/MeetingWindowPicker.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace wobblefen {

MeetingCaptureService::MeetingCaptureService(WindowStreaming& streaming, Scheduler& scheduler,
                                             const MonotonicClock& clock, QObject* parent)
    : QObject(parent), m_streaming(streaming), m_scheduler(scheduler), m_clock(clock) {}

MeetingCaptureService::~MeetingCaptureService() {
    stop();
}

QSize MeetingCaptureService::captureSize(double width, double height) {
    double w = width * 2;
    double h = height * 2;
    const double larger = std::max(w, h);
    if (larger > kMaxCaptureSide) {
        w *= kMaxCaptureSide / larger;
        h *= kMaxCaptureSide / larger;
    }
    const auto side = [](double value) {
        if (!(value >= 2))
            return 2;
        return int(std::min(value, 1e6));
    };
    return QSize(side(w), side(h));
}

CapturableWindowInfo MeetingCaptureService::windowInfo(const WindowStreaming::Window& window) {
    return CapturableWindowInfo{window.id,    window.title, window.vovName, window.bundleIdentifier,
                                window.width, window.height};
}

QMap<CaptureTarget, bool> MeetingCaptureService::targetAvailability(WindowStreaming& streaming) {
    const auto windows = streaming.listWindows();
    if (!windows)
        return {};
    QList<CapturableWindowInfo> infos;
    for (const auto& window : *windows)
        infos.append(windowInfo(window));
    QMap<CaptureTarget, bool> availability;
    for (const CaptureTarget target : kAllCaptureTargets)
        availability.insert(target, MeetingWindowPicker::pickWindow(infos, target, std::nullopt).has_value());
    return availability;
}

CapturableWindowInfo MeetingCaptureService::start(CaptureTarget target, FrameHandler onFrame,
                                                  AudioHandler onAudio, StateHandler onStateChange,
                                                  TabMismatchHandler onTabMismatch) {
    if (m_state.kind != MeetingCaptureState::Kind::idle)
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture already running"));
    const auto windows = m_streaming.listWindows();
    if (!windows)
        throw MeetingCaptureError::streamFailed(QStringLiteral("the windows could not be listed"));
    QList<CapturableWindowInfo> infos;
    for (const auto& window : *windows)
        infos.append(windowInfo(window));
    const auto picked = MeetingWindowPicker::pickWindow(infos, target, m_streaming.frontmostBundleID());
    if (!picked)
        throw MeetingCaptureError::windowNotFound(target);

    const quint64 generation = ++m_generation;
    const QPointer<MeetingCaptureService> self(this);
    const MonotonicClock* clock = &m_clock;
    auto sink = std::make_shared<MeetingStreamSink>([self, generation](const MeetingFrame& frame) {
        // Capture thread: the frame crosses to the GUI thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, frame] {
                if (self)
                    self->frameArrived(generation, frame);
            },
            Qt::QueuedConnection);
    });
    WindowStreaming::Handlers handlers;
    handlers.onFrame = [sink, clock](const QImage& image, double time) {
        sink->frame(image, time, clock->now());
    };
    handlers.onAudio = std::move(onAudio);
    handlers.onError = [self, generation](const QString& message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, message] {
                if (self)
                    self->streamFailed(generation, message);
            },
            Qt::QueuedConnection);
    };
    try {
        m_stream = m_streaming.startStream(picked->windowID, captureSize(picked->width, picked->height),
                                           kFrameIntervalSeconds, std::move(handlers));
    } catch (const WindowStreamError& error) {
        throw MeetingCaptureError::streamFailed(error.description());
    }

    m_sink = std::move(sink);
    m_onStateChange = std::move(onStateChange);
    m_frameConsumer = std::move(onFrame);
    m_target = target;
    m_capturedWindowID = picked->windowID;
    m_capturedTitle = picked->title;
    m_onTabMismatch =
        CaptureTargets::watchesTabTitle(target) ? std::move(onTabMismatch) : TabMismatchHandler();
    m_isTabMismatched = false;
    m_monitor = m_monitorTemplate;
    setState(MeetingCaptureState::recording());
    scheduleWatchdog();
    scheduleWindowWatch();
    return *picked;
}

void MeetingCaptureService::stop() {
    m_watchdog.reset();
    m_windowWatch.reset();
    ++m_generation;
    m_stream.reset(); // joins the capture threads: nothing is delivered after this
    m_sink.reset();
    m_onStateChange = {};
    m_onTabMismatch = {};
    m_frameConsumer = {};
    m_capturedWindowID.reset();
    m_capturedTitle.reset();
    m_isTabMismatched = false;
    setState(MeetingCaptureState::idle());
}

void MeetingCaptureService::pause(MeetingPauseReason reason) {
    if (!m_state.isRecordingOrStalled())
        return;
    if (m_sink)
        m_sink->pause();
    setState(MeetingCaptureState::paused(reason));
}

void MeetingCaptureService::resume() {
    if (!m_state.isPaused() || !isResumable(m_state.reason))
        return;
    if (m_sink)
        m_sink->resume();
    setState(MeetingCaptureState::recording());
}

void MeetingCaptureService::noteAudioLevel(float rms) {
    const double now = m_clock.now();
    m_monitor.noteAudio(rms, now);
    if (m_state.isRecordingOrStalled() && m_monitor.shouldPauseForIdleContent(now))
        pause(MeetingPauseReason::contentIdle);
    if (m_state.isPaused(MeetingPauseReason::contentIdle) && m_monitor.shouldResumeForActiveAudio(now))
        resume();
}

void MeetingCaptureService::noteFrameHash(quint64 hash) {
    m_monitor.noteFrame(hash, m_clock.now());
}

void MeetingCaptureService::setState(const MeetingCaptureState& state) {
    if (state == m_state)
        return;
    m_state = state;
    if (m_onStateChange) {
        const StateHandler handler = m_onStateChange; // the handler may stop the capture
        handler(state);
    }
}

void MeetingCaptureService::frameArrived(quint64 generation, const MeetingFrame& frame) {
    if (generation != m_generation || !m_stream)
        return;
    if (m_state.kind == MeetingCaptureState::Kind::stalled)
        setState(MeetingCaptureState::recording());
    if (m_frameConsumer && generation == m_generation) {
        const FrameHandler consumer = m_frameConsumer;
        consumer(frame);
    }
}

void MeetingCaptureService::streamFailed(quint64 generation, const QString& message) {
    if (generation != m_generation || !m_stream)
        return;
    // A closed window ends its stream.
    if (m_state.isPaused(MeetingPauseReason::windowClosed))
        return;
    setState(MeetingCaptureState::failed(message));
}

void MeetingCaptureService::scheduleWatchdog() {
    m_watchdog = m_scheduler.callAfter(kWatchdogIntervalMs, [this] { watchdogTick(); });
}

void MeetingCaptureService::watchdogTick() {
    m_watchdog.reset();
    if (!m_sink)
        return;
    if (m_state.kind == MeetingCaptureState::Kind::recording &&
        m_clock.now() - m_sink->lastFrameAt() > kStallThresholdSeconds)
        setState(MeetingCaptureState::stalled());
    if (m_sink && !m_watchdog)
        scheduleWatchdog();
}

void MeetingCaptureService::scheduleWindowWatch() {
    m_windowWatch = m_scheduler.callAfter(kWindowWatchIntervalMs, [this] { windowWatchTick(); });
}

void MeetingCaptureService::windowWatchTick() {
    m_windowWatch.reset();
    if (!m_capturedWindowID)
        return;
    const quint32 capturedID = *m_capturedWindowID;
    const auto windows = m_streaming.listWindows();
    if (!windows) {
        scheduleWindowWatch();
        return;
    }
    const auto found =
        std::find_if(windows->begin(), windows->end(),
                     [capturedID](const WindowStreaming::Window& w) { return w.id == capturedID; });
    if (found == windows->end()) {
        if (m_state.isPaused())
            setState(MeetingCaptureState::paused(MeetingPauseReason::windowClosed));
        else if (m_state.isRecordingOrStalled())
            pause(MeetingPauseReason::windowClosed);
        return; // a closed window ends the watch
    }
    if (CaptureTargets::watchesTabTitle(m_target)) {
        const bool matches = CaptureTargets::tabTitleMatches(m_capturedTitle, found->title);
        if (matches == m_isTabMismatched) {
            m_isTabMismatched = !matches;
            if (m_onTabMismatch) {
                const TabMismatchHandler handler = m_onTabMismatch;
                handler(!matches);
            }
        }
    }
    // The handler may have stopped the capture.
    if (m_capturedWindowID && !m_windowWatch)
        scheduleWindowWatch();
}

} // namespace wobblefen
