// What the meme library costs: the check for changes that every refresh runs, the longest stretch
// a reload keeps the GUI thread busy, and the memory its frames take.
// Run by hand: meme_library_bench; it writes its images into a temporary folder.
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"

#include "support/RunTask.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <ctime>

#include <cstdio>
#include <malloc.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

void putFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

QImage picture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 180, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(seed));
    return image;
}

// A GIF of four colours whose frames show a square moving across; Qt cannot write GIFs. Every
// pixel is a literal code: a clear code before the table would grow keeps codes 3 bits wide.
QByteArray movingSquareGif(int width, int height, int frames) {
    QByteArray out("GIF89a");
    const auto u16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8 & 0xFF));
    };
    u16(width);
    u16(height);
    out.append(char(0xF1)).append(char(0)).append(char(0));
    out.append(QByteArray::fromHex("20202080c0ffffff00ff4040"));
    out.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000"));
    for (int f = 0; f < frames; ++f) {
        out.append(QByteArray::fromHex("21f9040004000000")); // 0.04 s
        out.append(char(0x2C));
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.append(char(0));
        out.append(char(2));
        QByteArray codes;
        quint32 acc = 0;
        int bits = 0;
        const auto put = [&](int code) {
            acc |= quint32(code) << bits;
            bits += 3;
            while (bits >= 8) {
                codes.append(char(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        };
        const int side = height / 3;
        const int left = (width - side) * f / std::max(1, frames - 1);
        int n = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (n++ % 2 == 0)
                    put(4);
                const bool inSquare = x >= left && x < left + side && y >= side && y < 2 * side;
                put(inSquare ? 2 : (x / 16 + y / 16) % 2);
            }
        }
        put(5);
        if (bits)
            codes.append(char(acc & 0xFF));
        for (qsizetype i = 0; i < codes.size(); i += 255) {
            const QByteArray block = codes.mid(i, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

// Bytes the allocator has handed out and not had back, whatever it keeps from the system.
qint64 heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the GUI thread handles (the outermost ones: a nested event loop's events are
// timed on their own), so the longest piece of work a reload puts on the GUI thread shows.
class TimedApplication final : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        const qint64 cpu = threadCpuNanoseconds();
        QElapsedTimer wall;
        wall.start();
        const bool result = QGuiApplication::notify(receiver, event);
        longestEventWall = std::max(longestEventWall, wall.nsecsElapsed());
        longestEventCpu = std::max(longestEventCpu, threadCpuNanoseconds() - cpu);
        --m_depth;
        return result;
    }

    qint64 longestEventWall = 0;
    qint64 longestEventCpu = 0;

private:
    int m_depth = 0;
};

TimedApplication* timedApp() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

double percentile(QList<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

void checkForChanges() {
    QTemporaryDir dir;
    const QString memes = dir.filePath(QStringLiteral("memes"));
    const QByteArray still = encoded(picture(48, 48, 1), "PNG");
    for (int f = 0; f < 20; ++f) {
        const QString folder = memes + QStringLiteral("/Folder %1").arg(f);
        MemeManifest manifest;
        for (int i = 0; i < 50; ++i) {
            const QString file = QStringLiteral("meme-%1-%2.png").arg(f).arg(i);
            putFile(folder + u'/' + file, still);
            manifest.memes.append({file, {QStringLiteral("amused")}, std::nullopt, std::nullopt});
        }
        putFile(folder + QStringLiteral("/memes.json"), encodeJsonDocument(manifest.toJson()));
    }
    MemeLibrary library(memes, std::nullopt);
    runTask(library.reload());
    std::printf("check for changes: %d memes in 20 folders of 50 images\n", library.count());

    QList<double> times;
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer timer;
        timer.start();
        const bool reloaded = runTask(library.reloadIfChanged());
        times.append(double(timer.nsecsElapsed()) / 1e6);
        if (reloaded)
            std::printf("  unexpected reload\n");
    }
    std::printf("  reloadIfChanged() with nothing changed: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
}

void reloadStalls() {
    QTemporaryDir dir;
    const QString memes = dir.filePath(QStringLiteral("memes"));
    MemeManifest manifest;
    qint64 pixelBytes = 0;
    for (int i = 0; i < 100; ++i) {
        // Half large photos (scaled down to 512 x 384 on loading), half small stills.
        const bool photo = i % 2 == 0;
        const QString file = QStringLiteral("still-%1.%2").arg(i).arg(photo ? "jpg" : "png");
        putFile(memes + u'/' + file,
                encoded(photo ? picture(1600, 1200, i) : picture(320, 240, i), photo ? "JPG" : "PNG"));
        manifest.memes.append({file, {QStringLiteral("amused")}, std::nullopt, std::nullopt});
        pixelBytes += photo ? 512 * 384 * 4 : 320 * 240 * 4;
    }
    const QByteArray gif = movingSquareGif(320, 180, 60);
    for (int i = 0; i < 20; ++i) {
        const QString file = QStringLiteral("loop-%1.gif").arg(i);
        putFile(memes + u'/' + file, gif);
        manifest.memes.append({file, {QStringLiteral("smug")}, std::nullopt, std::nullopt});
        pixelBytes += qint64(60) * 320 * 180 * 4;
    }
    putFile(memes + QStringLiteral("/memes.json"), encodeJsonDocument(manifest.toJson()));

    MemeLibrary library(memes, std::nullopt);
    const qint64 residentBefore = residentBytes();
    const qint64 heapBefore = heapInUse();

    // The longest gap between two turns of the event loop while a reload runs, in wall time (which
    // includes waiting for a core) and in the GUI thread's own CPU time (the work that blocks it).
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNanoseconds();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });

    // The same measure with nothing running, for the machine's own scheduling delays.
    {
        longest = 0;
        longestCpu = 0;
        timedApp()->longestEventWall = 0;
        timedApp()->longestEventCpu = 0;
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNanoseconds();
        ticker.start();
        QEventLoop idle;
        QTimer::singleShot(500, &idle, &QEventLoop::quit);
        idle.exec();
        ticker.stop();
        std::printf(
            "idle 0.5 s: longest stretch between two turns of the GUI event loop: %.2f ms wall, %.2f ms of "
            "GUI-thread CPU; longest event %.2f ms wall, %.2f ms CPU\n",
            double(longest) / 1e6, double(longestCpu) / 1e6, double(timedApp()->longestEventWall) / 1e6,
            double(timedApp()->longestEventCpu) / 1e6);
    }

    for (int round = 1; round <= 3; ++round) {
        longest = 0;
        longestCpu = 0;
        timedApp()->longestEventWall = 0;
        timedApp()->longestEventCpu = 0;
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNanoseconds();
        ticker.start();
        QElapsedTimer total;
        total.start();
        runTask(library.reload());
        const double seconds = double(total.nsecsElapsed()) / 1e9;
        ticker.stop();

        qint64 frameBytes = 0;
        for (const Meme& meme : library.memes()) {
            for (const QImage& frame : meme.animation.frames())
                frameBytes += frame.sizeInBytes();
        }
        // Let the worker that frees the previous frames finish before measuring.
        QThread::msleep(200);
        const qint64 resident = residentBytes() - residentBefore;
        const qint64 heap = heapInUse() - heapBefore;
        std::printf("reload %d: %d memes (100 stills, 20 GIFs of 60 frames) in %.2f s\n", round,
                    library.count(), seconds);
        std::printf(
            "  longest stretch between two turns of the GUI event loop: %.2f ms wall, %.2f ms of GUI-thread "
            "CPU\n",
            double(longest) / 1e6, double(longestCpu) / 1e6);
        std::printf("  longest single event handled on the GUI thread: %.2f ms wall, %.2f ms CPU\n",
                    double(timedApp()->longestEventWall) / 1e6, double(timedApp()->longestEventCpu) / 1e6);
        std::printf(
            "  pixels %.1f MB; frames hold %.1f MB (%.3fx); heap in use grew %.1f MB (%.3fx); resident grew "
            "%.1f MB\n",
            double(pixelBytes) / 1e6, double(frameBytes) / 1e6, double(frameBytes) / double(pixelBytes),
            double(heap) / 1e6, double(heap) / double(pixelBytes), double(resident) / 1e6);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    checkForChanges();
    reloadStalls();
    return 0;
}
