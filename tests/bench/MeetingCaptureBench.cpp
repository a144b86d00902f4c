// What recording a meeting costs: a minute (WOBBLEFEN_BENCH_SECONDS) of real capture of a
// 1280 × 720 window that changes every second while its process plays a tone, through the frame
// sampler and the audio chunker as the note taker wires them; then the chunker alone fed 120
// simulated minutes. Reports CPU seconds per minute of capture and the memory held.
// Run by hand under the audio wrapper:
//   tests/wrappers/audio.sh build/tests/bench/meeting_capture_bench
#include "support/FakeScheduler.h"

#include "core/MonotonicClock.h"
#include "meetings/AudioChunker.h"
#include "meetings/FrameSampler.h"
#include "meetings/MeetingCaptureService.h"
#include "platform/linux/X11WindowStreaming.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory now, in MB.
double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

void realCapture(double seconds) {
    QProcess window;
    window.start(QStringLiteral(WOBBLEFEN_TEST_MEETING_WINDOW),
                 {QStringLiteral("--class"), QStringLiteral("zoom,zoom"), QStringLiteral("--geometry"),
                  QStringLiteral("1280x720"), QStringLiteral("--tone"), QStringLiteral("440"),
                  QStringLiteral("--changing")});
    if (!window.waitForReadyRead(5000)) {
        std::printf("the meeting window did not open\n");
        return;
    }
    X11WindowStreaming streaming(X11Ewmh::fromApplication());
    const bool listed = QTest::qWaitFor(
        [&] {
            return MeetingCaptureService::targetAvailability(streaming).value(CaptureTarget::zoomMeeting);
        },
        5000);
    if (!listed) {
        std::printf("the meeting window is not listed\n");
        return;
    }
    test::FakeScheduler scheduler;
    SystemMonotonicClock clock;
    MeetingCaptureService capture(streaming, scheduler, clock);
    FrameSampler sampler;
    std::atomic<int> chunks{0};
    AudioChunker chunker(ChunkPlanner(), [&](const AudioChunk&) { ++chunks; });
    int frames = 0;
    int kept = 0;
    qint64 keptBytes = 0;

    const double cpuBefore = cpuSeconds();
    capture.start(
        CaptureTarget::zoomMeeting,
        [&](const MeetingFrame& frame) {
            ++frames;
            if (const auto frameKept = sampler.process(frame.image, frame.seconds)) {
                ++kept;
                keptBytes += frameKept->jpegData.size();
            }
        },
        [&](const AudioSampleBuffer& buffer) { chunker.append(buffer); });
    QTest::qWait(int(seconds * 1000));
    capture.stop();
    chunker.finish(); // the flush at the end, its encoding counted
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("real capture: %.0f s, %d frames (%.2f/s), %d kept (%lld KB of JPEG), %d chunk(s)\n", seconds,
                frames, frames / seconds, kept, static_cast<long long>(keptBytes / 1024), chunks.load());
    std::printf("  CPU %.2f s = %.2f CPU-seconds per minute of capture (%.1f %% of a core)\n", cpu,
                cpu * 60 / seconds, cpu * 100 / seconds);
    std::printf("  resident %.1f MB\n", residentMB());
    window.kill();
    window.waitForFinished();
}

void simulatedHours() {
    std::atomic<int> chunks{0};
    AudioChunker chunker(ChunkPlanner(), [&](const AudioChunk&) { ++chunks; });
    // One second of tone, handed over in 100 ms blocks as the capture does.
    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    const double rssBefore = residentMB();
    const double cpuBefore = cpuSeconds();
    double peakFirstHour = 0;
    double peakSecondHour = 0;
    for (int s = 0; s < 7200; ++s) {
        for (int block = 0; block < 10; ++block) {
            AudioSampleBuffer buffer{16000, 1, AudioSampleBuffer::SampleFormat::float32,
                                     QByteArray(reinterpret_cast<const char*>(second.data() + block * 1600),
                                                1600 * int(sizeof(float)))};
            chunker.append(buffer);
        }
        if (s % 60 == 59) {
            const double held = residentMB() - rssBefore;
            (s < 3600 ? peakFirstHour : peakSecondHour) =
                std::max(s < 3600 ? peakFirstHour : peakSecondHour, held);
        }
    }
    chunker.finish();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf(
        "chunker, 120 simulated minutes: %d chunks, CPU %.1f s = %.2f CPU-seconds per minute of audio\n",
        chunks.load(), cpu, cpu / 120);
    std::printf("  memory held above the start: peak %.1f MB in the first hour, %.1f MB in the second\n",
                peakFirstHour, peakSecondHour);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double seconds = qEnvironmentVariableIsSet("WOBBLEFEN_BENCH_SECONDS")
                               ? qEnvironmentVariable("WOBBLEFEN_BENCH_SECONDS").toDouble()
                               : 60;
    realCapture(seconds);
    simulatedHours();
    return 0;
}
