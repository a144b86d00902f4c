// Meeting capture on a real desktop: Xvfb with openbox and a private PulseAudio (the audio
// wrapper). A helper window of a browser's class plays 440 Hz from a child process; this process
// plays 880 Hz, which must never be recorded.
#include "support/FakeScheduler.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include "core/Clock.h"
#include "core/MonotonicClock.h"
#include "meetings/MeetingCaptureService.h"
#include "notes/NoteTakerService.h"
#include "notes/NotesHTTPClient.h"
#include "platform/linux/X11WindowStreaming.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <signal.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// The helper window, until the object goes.
class MeetingWindow {
public:
    explicit MeetingWindow(const QStringList& arguments) {
        m_process.start(QStringLiteral(WOBBLEFEN_TEST_MEETING_WINDOW), arguments);
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(5000);
        id = quint32(m_process.readLine().trimmed().toULong());
    }
    ~MeetingWindow() { close(); }
    void toggleTone() { ::kill(pid_t(m_process.processId()), SIGUSR1); }
    void close() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint32 id = 0;

private:
    QProcess m_process;
};

// A tone played by this very process.
class OwnTone {
public:
    explicit OwnTone(double hz) {
        m_thread = std::thread([this, hz] {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 1};
            pa_simple* out = pa_simple_new(nullptr, "wobblefen", PA_STREAM_PLAYBACK, nullptr, "own", &format,
                                           nullptr, nullptr, nullptr);
            if (!out)
                return;
            std::vector<float> block(4800);
            std::uint64_t n = 0;
            while (!m_stop) {
                for (float& s : block)
                    s = 0.3f * float(std::sin(2 * M_PI * hz * double(n++) / 48000));
                if (pa_simple_write(out, block.data(), block.size() * sizeof(float), nullptr) < 0)
                    break;
            }
            pa_simple_free(out);
        });
    }
    ~OwnTone() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Power of one frequency in the samples (Goertzel).
double power(const std::vector<float>& samples, double hz, double rate = 16000) {
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (const float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size());
}

struct AudioCaptureFixture : ::testing::Test {
    std::shared_ptr<X11Ewmh> ewmh = X11Ewmh::fromApplication();
    X11WindowStreaming streaming{ewmh};
    FakeScheduler scheduler;
    SystemMonotonicClock clock;

    bool browserWindowListed() {
        return QTest::qWaitFor(
            [&] {
                return MeetingCaptureService::targetAvailability(streaming).value(CaptureTarget::youtubeTab);
            },
            5000);
    }
};

TEST_F(AudioCaptureFixture, RecordsTheWindowAndOnlyItsApplicationsSound) {
    OwnTone own(880);
    MeetingWindow window({QStringLiteral("--class"), QStringLiteral("firefox,firefox"),
                          QStringLiteral("--name"), QStringLiteral("Lecture 4"), QStringLiteral("--geometry"),
                          QStringLiteral("800x600"), QStringLiteral("--tone"), QStringLiteral("440")});
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(browserWindowListed());
    EXPECT_FALSE(MeetingCaptureService::targetAvailability(streaming).value(CaptureTarget::zoomMeeting));

    MeetingCaptureService capture(streaming, scheduler, clock);
    ContentStopMonitor quick;
    quick.pauseAfterSeconds = 2;
    quick.resumeAfterSeconds = 1;
    capture.setMonitorTemplate(quick);
    std::vector<MeetingFrame> frames;
    QMutex lock;
    std::vector<float> audio;
    MeetingCaptureService* const service = &capture;
    const CapturableWindowInfo picked = capture.start(
        CaptureTarget::youtubeTab, [&](const MeetingFrame& frame) { frames.push_back(frame); },
        [&, service](const AudioSampleBuffer& buffer) {
            // The capture thread: keep the samples, pass the level on as the pipeline does.
            const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
            const std::span<const float> span(samples, std::size_t(buffer.frameCount()));
            {
                QMutexLocker locker(&lock);
                audio.insert(audio.end(), span.begin(), span.end());
            }
            const float level = AudioChunker::rms(span);
            QMetaObject::invokeMethod(
                service, [service, level] { service->noteAudioLevel(level); }, Qt::QueuedConnection);
        });
    EXPECT_EQ(picked.windowID, window.id);
    EXPECT_EQ(picked.title, QStringLiteral("Lecture 4"));
    EXPECT_EQ(picked.bundleIdentifier, QStringLiteral("firefox"));

    QTest::qWait(3000);
    // Both tones play: the window's and this process's own.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    EXPECT_EQ(pactl.readAllStandardOutput().trimmed().split('\n').size(), 2);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_LE(frames.size(), 8u);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].seconds, frames[i - 1].seconds);
    EXPECT_EQ(frames.front().image.size(), QSize(800, 600)); // never scaled up
    // The window's colour, opaque: drawn or hashed, the frame shows the picture.
    EXPECT_EQ(reinterpret_cast<const quint32*>(frames.front().image.constScanLine(10))[10], 0xff3366ccu);
    {
        QMutexLocker locker(&lock);
        EXPECT_GE(audio.size(), std::size_t(16000 * 2.5));
        const std::vector<float> last(audio.end() - 16000, audio.end());
        const double at440 = power(last, 440);
        const double at880 = power(last, 880);
        EXPECT_GT(at440, 1.0);
        EXPECT_LT(at880 * 100, at440);
    }

    // Silence on a still window pauses; the tone coming back resumes.
    window.toggleTone();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return capture.state() == MeetingCaptureState::paused(MeetingPauseReason::contentIdle); },
        8000));
    window.toggleTone();
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.state() == MeetingCaptureState::recording(); }, 8000));

    // A closed window pauses for good.
    window.close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& entry : scheduler.pending()) {
                if (entry->delayMs == MeetingCaptureService::kWindowWatchIntervalMs) {
                    entry->cancelled = true;
                    entry->action();
                    break;
                }
            }
            return capture.state() == MeetingCaptureState::paused(MeetingPauseReason::windowClosed);
        },
        5000));
    capture.stop();
}

TEST_F(AudioCaptureFixture, LosingTheSoundServerFailsTheRecording) {
    MeetingWindow window({QStringLiteral("--class"), QStringLiteral("firefox,firefox"),
                          QStringLiteral("--tone"), QStringLiteral("440")});
    ASSERT_TRUE(browserWindowListed());
    MeetingCaptureService capture(streaming, scheduler, clock);
    capture.start(
        CaptureTarget::youtubeTab, [](const MeetingFrame&) {}, [](const AudioSampleBuffer&) {});
    const pid_t pulse = pid_t(qEnvironmentVariableIntValue("WOBBLEFEN_TEST_PULSEAUDIO_PID"));
    ASSERT_GT(pulse, 0);
    ::kill(pulse, SIGKILL);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return capture.state() ==
                   MeetingCaptureState::failed(QStringLiteral("lost the sound server connection"));
        },
        5000));
}

// The codec FFmpeg finds in M4A bytes.
AVCodecID codecOf(const QByteArray& bytes) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chunk.m4a"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return AV_CODEC_ID_NONE;
    file.close();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return AV_CODEC_ID_NONE;
    AVCodecID codec = AV_CODEC_ID_NONE;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1)
        codec = format->streams[0]->codecpar->codec_id;
    avformat_close_input(&format);
    return codec;
}

TEST_F(AudioCaptureFixture, AShortRecordingSendsOneChunkOfM4A) {
    MeetingWindow window({QStringLiteral("--class"), QStringLiteral("zoom,zoom"), QStringLiteral("--tone"),
                          QStringLiteral("440")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return MeetingCaptureService::targetAvailability(streaming).value(CaptureTarget::zoomMeeting);
        },
        5000));
    LoopbackHttpServer notes;
    QNetworkAccessManager network;
    notes.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), QStringLiteral("{}")}}));
    notes.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), QStringLiteral("# Notes")}}));
    NoteTakerService noteTaker(
        std::make_shared<NotesHTTPClient>(NotesBackendConfig{notes.url(QStringLiteral("/v1")), std::nullopt},
                                          &network, Clock::system()),
        nullptr, nullptr,
        [this] { return std::make_unique<MeetingCaptureService>(streaming, scheduler, clock); }, scheduler,
        Clock::system(), NoteTakerService::Options{});
    noteTaker.startCapturing(CaptureTarget::zoomMeeting);
    QTest::qWait(4000);
    runTask(noteTaker.stopCapturing(false));

    ASSERT_EQ(notes.requestCount(), 2);
    const QJsonArray parts = notes.requests().first().json()[QStringLiteral("parts")].toArray();
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(parts.last()[QStringLiteral("type")], QStringLiteral("audio"));
    EXPECT_EQ(codecOf(QByteArray::fromBase64(parts.last()[QStringLiteral("data")].toString().toLatin1())),
              AV_CODEC_ID_AAC);
    EXPECT_EQ(noteTaker.record()->status, MeetingRecord::Status::done);
}

} // namespace
