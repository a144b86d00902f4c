// Meme backup downloads from a loopback server of the bench's own: one run pulling 200 files of
// 5 KB, and one pulling 8 files of 8 MiB, each into a fresh memes folder. Prints per shape the
// median wall time of a run, the process's CPU time per run and the GUI thread's longest stall.
// Run by hand: meme_pull_bench [rounds] [small|large].
#include "memes/MemeFolderSyncService.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include "BenchFigures.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;
    double stallMs = 0;
};

Figures pullOnce(QNetworkAccessManager& network, int files, qint64 size) {
    QByteArray body(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char((i * 31) % 251);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    QJsonArray listing;
    for (int i = 0; i < files; ++i)
        listing.append(QJsonObject{{"folder", "My Memes"},
                                   {"filename", QStringLiteral("m%1.png").arg(i)},
                                   {"bytes", size},
                                   {"sha256", digest}});
    test::LoopbackHttpServer server;
    server.setHandler([&](const test::RecordedRequest& r) {
        if (r.path.endsWith("/manifest"))
            return test::ScriptedResponse::withJson(200, QJsonObject{{"files", listing}});
        return test::ScriptedResponse::withBody(200, body, "image/png");
    });
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("memes"));
    MarketConfig config;
    config.backendBaseUrl = server.url("/v1").toString();
    MemeFolderSyncService service(std::nullopt, dir.filePath("memes"), &network, config);

    // The GUI thread's longest gap between two ticks of a 1 ms timer.
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    gap.start();
    ticker.start();
    const MemeSyncState state = test::runTask(service.sync(QDateTime::currentDateTimeUtc(), {}));
    ticker.stop();
    if (state.fileCount != files)
        std::fprintf(stderr, "pulled %d of %d\n", state.fileCount, files);
    return {double(wall.nsecsElapsed()) / 1e6, (processCpuSeconds() - cpuBefore) * 1000, double(longest)};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    QNetworkAccessManager network;
    const struct {
        const char* key;
        const char* name;
        int files;
        qint64 size;
    } shapes[] = {{"small", "200 x 5 KB", 200, 5 * 1024}, {"large", "8 x 8 MiB", 8, 8'388'608}};
    for (const auto& shape : shapes) {
        if (!only.isEmpty() && only != shape.key)
            continue;
        std::vector<double> wall, cpu, stall;
        for (int i = 0; i < rounds; ++i) {
            const Figures f = pullOnce(network, shape.files, shape.size);
            wall.push_back(f.wallMs);
            cpu.push_back(f.cpuMs);
            stall.push_back(f.stallMs);
        }
        std::printf("%-12s wall %7.1f ms  cpu %7.1f ms  longest GUI stall %5.1f ms (medians of %d)\n",
                    shape.name, bench::percentile(wall, 0.5), bench::percentile(cpu, 0.5),
                    bench::percentile(stall, 0.5), rounds);
    }
    return 0;
}
