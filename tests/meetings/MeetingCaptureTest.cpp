#include "support/FakeMonotonicClock.h"
#include "support/FakeScheduler.h"
#include "support/FakeWindowStreaming.h"

#include "meetings/CaptureTarget.h"
#include "meetings/ContentStopMonitor.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingStreamSink.h"
#include "meetings/MeetingWindowPicker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// ---- idle content ------------------------------------------------------------------------------

TEST(ContentStopMonitorTest, SoundThresholdAndMissingSignals) {
    ContentStopMonitor never;
    EXPECT_FALSE(never.shouldPauseForIdleContent(1e9));
    EXPECT_FALSE(never.shouldResumeForActiveAudio(1e9));

    ContentStopMonitor atThreshold;
    atThreshold.noteAudio(0.002f, 0);
    atThreshold.noteAudio(0.002f, 2);
    EXPECT_TRUE(atThreshold.shouldResumeForActiveAudio(2));

    // Audio only, all of it quiet: stillness runs from the first signal.
    ContentStopMonitor quiet;
    quiet.noteAudio(0.00199f, 0);
    quiet.noteAudio(std::nanf(""), 30);
    EXPECT_FALSE(quiet.shouldResumeForActiveAudio(30));
    EXPECT_FALSE(quiet.shouldPauseForIdleContent(44.9));
    EXPECT_TRUE(quiet.shouldPauseForIdleContent(45));

    // Loud at 0, a still picture after: due 45 s after the last loud level and the last motion.
    ContentStopMonitor still;
    still.noteAudio(0.5f, 0);
    still.noteFrame(0, 5);
    still.noteAudio(0, 6);
    EXPECT_FALSE(still.shouldPauseForIdleContent(49));
    EXPECT_TRUE(still.shouldPauseForIdleContent(50));
}

TEST(ContentStopMonitorTest, ResumeNeedsAnUnbrokenRun) {
    ContentStopMonitor monitor;
    monitor.noteAudio(0.1f, 10.0);
    monitor.noteAudio(0.0f, 11.0);
    monitor.noteAudio(0.1f, 11.5);
    monitor.noteAudio(0.1f, 12.0);
    EXPECT_FALSE(monitor.shouldResumeForActiveAudio(12.0));
    monitor.noteAudio(0.1f, 13.5);
    EXPECT_TRUE(monitor.shouldResumeForActiveAudio(13.5));
}

TEST(ContentStopMonitorTest, DriftBelowFiveBitsIsNoMotion) {
    ContentStopMonitor monitor;
    quint64 hash = 0;
    monitor.noteFrame(hash, 0); // the first frame counts as motion
    for (int i = 1; i <= 12; ++i) {
        hash ^= quint64(0xF) << (4 * i); // 4 bits from frame to frame
        monitor.noteFrame(hash, i * 5.0);
    }
    EXPECT_TRUE(monitor.shouldPauseForIdleContent(45));

    ContentStopMonitor moving;
    moving.noteFrame(0, 0);
    moving.noteFrame(0x1F, 40); // 5 bits
    EXPECT_FALSE(moving.shouldPauseForIdleContent(45));
    EXPECT_TRUE(moving.shouldPauseForIdleContent(85));
}

// ---- targets and picking -----------------------------------------------------------------------

CapturableWindowInfo win(quint32 id, std::optional<QString> bundle, double w, double h) {
    return CapturableWindowInfo{id, QStringLiteral("t"), bundle.value_or(QString()), bundle, w, h};
}

TEST(MeetingWindowPickerTest, Table) {
    const QString chrome = QStringLiteral("google-chrome");
    const QString firefox = QStringLiteral("firefox");
    struct Case {
        const char* name;
        QList<CapturableWindowInfo> windows;
        CaptureTarget target;
        std::optional<QString> frontmost;
        std::optional<quint32> expected;
    };
    const std::vector<Case> cases{
        {"too narrow", {win(1, QStringLiteral("us.zoom.xos"), 399, 800)}, CaptureTarget::zoomMeeting, {}, {}},
        {"just large enough", {win(1, QStringLiteral("zoom"), 400, 300)}, CaptureTarget::zoomMeeting, {}, 1},
        {"small frontmost loses",
         {win(1, firefox, 300, 900), win(2, chrome, 800, 600),
          win(3, QStringLiteral("brave-browser"), 900, 700)},
         CaptureTarget::youtubeTab,
         firefox,
         3},
        {"frontmost wins over larger",
         {win(1, chrome, 2000, 1000), win(2, firefox, 800, 600)},
         CaptureTarget::youtubeTab,
         firefox,
         2},
        {"first of the frontmost, not the larger",
         {win(1, firefox, 800, 600), win(2, firefox, 1600, 900)},
         CaptureTarget::youtubeTab,
         firefox,
         1},
        {"equal areas: first listed",
         {win(1, chrome, 800, 600), win(2, firefox, 600, 800)},
         CaptureTarget::youtubeTab,
         {},
         1},
        {"no application", {win(1, std::nullopt, 1000, 1000)}, CaptureTarget::youtubeTab, {}, {}},
        {"other target's window", {win(1, chrome, 1000, 1000)}, CaptureTarget::zoomMeeting, {}, {}},
        {"case counts", {win(1, QStringLiteral("Firefox"), 1000, 1000)}, CaptureTarget::youtubeTab, {}, {}},
    };
    for (const Case& c : cases) {
        const auto picked = MeetingWindowPicker::pickWindow(c.windows, c.target, c.frontmost);
        EXPECT_EQ(picked ? std::optional<quint32>(picked->windowID) : std::nullopt, c.expected) << c.name;
    }
}

TEST(CaptureTargetTest, RawValuesAndTitles) {
    EXPECT_EQ(enumFromName<CaptureTarget>(QStringLiteral("youtube")), CaptureTarget::youtubeTab);
    EXPECT_FALSE(enumFromName<CaptureTarget>(QStringLiteral("Zoom")).has_value());
    EXPECT_TRUE(
        CaptureTargets::bundleIDs(CaptureTarget::youtubeTab).contains(QStringLiteral("org.mozilla.firefox")));

    using O = std::optional<QString>;
    struct Case {
        O captured, current;
        bool matches;
    };
    const std::vector<Case> cases{
        {QStringLiteral("  Lecture 4\n"), QStringLiteral("Lecture 4"), true},
        {QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301"), true}, // canonically equal
        {QStringLiteral("Lecture 4"), std::nullopt, false},
        {std::nullopt, std::nullopt, true},
        {QString(), std::nullopt, false},
        {QStringLiteral("Lecture 4"), QStringLiteral("Lecture 5"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureTargets::tabTitleMatches(c.captured, c.current), c.matches)
            << c.captured.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(MeetingCaptureServiceTest, CaptureSizes) {
    EXPECT_EQ(MeetingCaptureService::captureSize(1280, 720), QSize(1568, 882));
    EXPECT_EQ(MeetingCaptureService::captureSize(1440, 900), QSize(1567, 979));
    EXPECT_EQ(MeetingCaptureService::captureSize(1920, 1080), QSize(1568, 882));
    EXPECT_EQ(MeetingCaptureService::captureSize(600, 400), QSize(1200, 800));
    EXPECT_EQ(MeetingCaptureService::captureSize(0.4, 300), QSize(2, 600));
}

// ---- the stream sink ---------------------------------------------------------------------------

TEST(MeetingStreamSinkTest, PausesLeaveTheTimeline) {
    std::vector<double> forwarded;
    MeetingStreamSink sink([&](const MeetingFrame& frame) { forwarded.push_back(frame.seconds); });
    const QImage image;
    sink.frame(image, 10.0, 0);
    sink.frame(image, 99.5, 0);
    sink.pause(); // at media time 100
    sink.frame(image, 100.2, 0);
    sink.frame(image, 130.0, 0);
    sink.resume();
    sink.frame(image, 160.0, 0);
    ASSERT_EQ(forwarded.size(), 3u);
    EXPECT_DOUBLE_EQ(forwarded[1], 89.5);
    EXPECT_NEAR(forwarded[2], (160.0 - 10.0) - 59.8, 1e-9);

    // No frame during the pause: the last forwarded one is the anchor.
    std::vector<double> times;
    MeetingStreamSink quiet([&](const MeetingFrame& frame) { times.push_back(frame.seconds); });
    quiet.frame(image, 5.0, 1);
    quiet.frame(image, 20.0, 2);
    quiet.pause();
    quiet.resume();
    quiet.frame(image, 50.0, 3);
    EXPECT_EQ(times, (std::vector<double>{0, 15, 15}));
    EXPECT_EQ(quiet.lastFrameAt(), 3);
}

// ---- the capture's states ----------------------------------------------------------------------

struct CaptureFixture : ::testing::Test {
    FakeWindowStreaming streaming;
    FakeScheduler scheduler;
    FakeMonotonicClock clock{0};
    MeetingCaptureService capture{streaming, scheduler, clock};
    std::vector<MeetingCaptureState> states;
    std::vector<double> frames;
    std::vector<bool> mismatches;
    int audioBuffers = 0;

    CapturableWindowInfo start(CaptureTarget target = CaptureTarget::zoomMeeting) {
        return capture.start(
            target, [this](const MeetingFrame& f) { frames.push_back(f.seconds); },
            [this](const AudioSampleBuffer&) { ++audioBuffers; },
            [this](const MeetingCaptureState& s) { states.push_back(s); },
            [this](bool m) { mismatches.push_back(m); });
    }
    void frame(double time) {
        streaming.playFrame(QImage(4, 4, QImage::Format_RGB32), time);
        QCoreApplication::processEvents();
    }
    // Runs the waiting call with the given delay.
    void fire(qint64 delayMs) {
        for (const auto& entry : scheduler.pending()) {
            if (entry->delayMs == delayMs) {
                entry->cancelled = true;
                entry->action();
                return;
            }
        }
        ADD_FAILURE() << "no call after " << delayMs;
    }
};

TEST_F(CaptureFixture, StartPicksAndStreamsTheWindow) {
    streaming.windows = QList<WindowStreaming::Window>{
        FakeWindowStreaming::window(7, QStringLiteral("zoom"), 1280, 720),
        FakeWindowStreaming::window(8, QStringLiteral("zoom"), 1440, 900),
    };
    const CapturableWindowInfo picked = start();
    EXPECT_EQ(picked.windowID, 8u);
    ASSERT_EQ(streaming.started.size(), 1);
    EXPECT_EQ(streaming.started[0].pixelSize, QSize(1567, 979));
    EXPECT_EQ(streaming.started[0].frameInterval, 0.5);
    EXPECT_EQ(states, std::vector{MeetingCaptureState::recording()});

    frame(100);
    frame(100.5);
    EXPECT_EQ(frames, (std::vector<double>{0, 0.5}));
    streaming.playAudio(
        AudioSampleBuffer{16000, 1, AudioSampleBuffer::SampleFormat::float32, QByteArray(64, 0)});
    EXPECT_EQ(audioBuffers, 1);

    try {
        start();
        FAIL() << "a second start";
    } catch (const MeetingCaptureError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Meeting capture failed: capture already running"));
    }
    EXPECT_EQ(streaming.started.size(), 1);
    EXPECT_EQ(capture.state(), MeetingCaptureState::recording());
}

TEST_F(CaptureFixture, StartFailuresLeaveItIdle) {
    try {
        start(CaptureTarget::youtubeTab);
        FAIL();
    } catch (const MeetingCaptureError& error) {
        EXPECT_EQ(error.kind(), MeetingCaptureError::Kind::windowNotFound);
        EXPECT_EQ(error.description(),
                  QStringLiteral("No browser window found \u2014 open the video in its own window"));
    }
    streaming.windows = QList{FakeWindowStreaming::window(1, QStringLiteral("zoom"))};
    streaming.startFailure = QStringLiteral("no sound server");
    EXPECT_THROW(start(), MeetingCaptureError);
    EXPECT_EQ(capture.state(), MeetingCaptureState::idle());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(scheduler.pending().empty());
}

TEST_F(CaptureFixture, StallIdlePauseAndResume) {
    streaming.windows = QList{FakeWindowStreaming::window(1, QStringLiteral("zoom"))};
    ContentStopMonitor shortened;
    shortened.pauseAfterSeconds = 5;
    capture.setMonitorTemplate(shortened);
    start();

    // No frame by the first tick: stalled; a frame brings it back.
    clock.set(2);
    fire(MeetingCaptureService::kWatchdogIntervalMs);
    EXPECT_EQ(capture.state(), MeetingCaptureState::stalled());
    frame(1);
    EXPECT_EQ(capture.state(), MeetingCaptureState::recording());
    clock.set(12);
    fire(MeetingCaptureService::kWatchdogIntervalMs);
    EXPECT_EQ(capture.state(), MeetingCaptureState::recording()); // exactly 10 s is not more
    clock.set(12.5);
    fire(MeetingCaptureService::kWatchdogIntervalMs);
    EXPECT_EQ(capture.state(), MeetingCaptureState::stalled());

    // Quiet and still: paused for idle content; sound for 2 s resumes.
    capture.noteAudioLevel(0);
    clock.set(17.5);
    capture.noteAudioLevel(0);
    EXPECT_EQ(capture.state(), MeetingCaptureState::paused(MeetingPauseReason::contentIdle));
    capture.noteAudioLevel(0.3f);
    clock.set(19.5);
    capture.noteAudioLevel(0.3f);
    EXPECT_EQ(capture.state(), MeetingCaptureState::recording());

    // A manual pause is never resumed by sound.
    capture.pause(MeetingPauseReason::manual);
    clock.set(30);
    capture.noteAudioLevel(0.3f);
    EXPECT_EQ(capture.state(), MeetingCaptureState::paused(MeetingPauseReason::manual));
    capture.resume();
    EXPECT_EQ(capture.state(), MeetingCaptureState::recording());
    EXPECT_EQ(states.size(), 8u);
}

TEST_F(CaptureFixture, WindowWatchAndStreamErrors) {
    streaming.windows = QList{
        FakeWindowStreaming::window(1, QStringLiteral("firefox"), 1280, 720, QStringLiteral("Lecture"))};
    start(CaptureTarget::youtubeTab);
    (*streaming.windows)[0].title = QStringLiteral("Other");
    fire(MeetingCaptureService::kWindowWatchIntervalMs);
    (*streaming.windows)[0].title = QStringLiteral(" Lecture ");
    fire(MeetingCaptureService::kWindowWatchIntervalMs);
    fire(MeetingCaptureService::kWindowWatchIntervalMs);
    EXPECT_EQ(mismatches, (std::vector<bool>{true, false}));

    capture.pause(MeetingPauseReason::manual);
    streaming.windows->clear();
    fire(MeetingCaptureService::kWindowWatchIntervalMs);
    EXPECT_EQ(capture.state(), MeetingCaptureState::paused(MeetingPauseReason::windowClosed));
    capture.resume();
    streaming.playError(QStringLiteral("the window is gone"));
    QCoreApplication::processEvents();
    EXPECT_EQ(capture.state(), MeetingCaptureState::paused(MeetingPauseReason::windowClosed));
    for (const auto& entry : scheduler.pending())
        EXPECT_NE(entry->delayMs, MeetingCaptureService::kWindowWatchIntervalMs) << "the watch ended";

    // Elsewhere a stream error fails the recording; stop reports nothing more.
    FakeWindowStreaming other;
    MeetingCaptureService second(other, scheduler, clock);
    other.windows = QList{FakeWindowStreaming::window(2, QStringLiteral("zoom"))};
    std::vector<MeetingCaptureState> seen;
    second.start(
        CaptureTarget::zoomMeeting, [](const MeetingFrame&) {}, [](const AudioSampleBuffer&) {},
        [&](const MeetingCaptureState& s) { seen.push_back(s); });
    other.playError(QStringLiteral("lost the sound server"));
    QCoreApplication::processEvents();
    EXPECT_EQ(second.state(), MeetingCaptureState::failed(QStringLiteral("lost the sound server")));
    other.playFrame(QImage(2, 2, QImage::Format_RGB32), 1);
    second.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(second.state(), MeetingCaptureState::idle());
    EXPECT_FALSE(other.isStreaming());
}

TEST_F(CaptureFixture, NothingReportedAfterStop) {
    streaming.windows = QList{FakeWindowStreaming::window(1, QStringLiteral("zoom"))};
    start();
    streaming.playFrame(QImage(2, 2, QImage::Format_RGB32), 1); // queued, not yet delivered
    capture.stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(states.size(), 1u);
    EXPECT_TRUE(scheduler.pending().empty());
}

TEST_F(CaptureFixture, TargetAvailability) {
    streaming.windows = QList{FakeWindowStreaming::window(1, QStringLiteral("zoom"))};
    const auto availability = MeetingCaptureService::targetAvailability(streaming);
    EXPECT_EQ(availability.value(CaptureTarget::zoomMeeting), true);
    EXPECT_EQ(availability.value(CaptureTarget::youtubeTab, true), false);
    streaming.windows.reset();
    EXPECT_TRUE(MeetingCaptureService::targetAvailability(streaming).isEmpty());
}

} // namespace
