// Large meme downloads from the real server binary over SQLite, on 127.0.0.1: how much CPU the
// server's database threads spend on one download of a meme of the largest size (the least of a
// few), and the server's resident memory while many such memes are downloaded several at a time
// (and its peak). Each client reads as fast as it can; everything ends at its download count.
//
//   server_download_bench [memes=40] [at once=8] [size in MiB=8]
#include "BenchFigures.h"
#include "core/Clock.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::bench;

namespace {

// One request on a connection of its own; gives the status and the body (blocking, plain socket).
std::pair<int, QByteArray> exchange(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {0, {}};
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray answer;
    qint64 length = -1;
    qsizetype headEnd = -1;
    char buffer[256 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
        if (headEnd < 0 && (headEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"))
                    .match(QString::fromLatin1(answer.left(headEnd)));
            length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        }
        if (headEnd >= 0 && answer.size() >= headEnd + 4 + length)
            break;
    }
    ::close(fd);
    if (headEnd < 0)
        return {0, {}};
    return {answer.mid(9, 3).toInt(), answer.mid(headEnd + 4)};
}

// Nanoseconds the server's database threads have spent on a CPU so far.
qint64 databaseCpuNs(qint64 pid) {
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + thread + QStringLiteral("/comm"));
        if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("database "))
            continue;
        QFile schedstat(tasks + u'/' + thread + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int memes = argc > 1 ? std::atoi(argv[1]) : 40;
    const int atOnce = argc > 2 ? std::atoi(argv[2]) : 8;
    const qint64 size = qint64(argc > 3 ? std::atoi(argv[3]) : 8) * 1024 * 1024;

    QTemporaryDir folder;
    server::DatabaseConfig database;
    database.engine = server::DatabaseConfig::Engine::sqlite;
    database.path = folder.filePath(QStringLiteral("server.sqlite"));
    QByteArray bearer;
    {
        const auto db = server::Database::open(database);
        db->migrate();
        const SystemClock clock;
        const QString account =
            server::AccountStore(*db, clock).signInAccount(QStringLiteral("google"), QStringLiteral("b"), {});
        bearer = "Bearer " + server::SessionStore(*db, clock).createSession(account, 3600).token.toUtf8();
    }
    const QJsonObject settings{
        {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), 0},
        {QStringLiteral("database"), QJsonObject{{QStringLiteral("path"), database.path}}}};
    QFile settingsFile(folder.filePath(QStringLiteral("settings.json")));
    if (!settingsFile.open(QIODevice::WriteOnly))
        return 1;
    settingsFile.write(QJsonDocument(settings).toJson());
    settingsFile.close();
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                 {QStringLiteral("--config"), settingsFile.fileName()});
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(30000))
        return 1;
    const QRegularExpressionMatch base =
        QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)(/\\S*)"))
            .match(QString::fromUtf8(server.readAll()));
    if (!base.hasMatch())
        return 1;
    const quint16 port = quint16(base.captured(1).toUInt());
    const QByteArray prefix = base.captured(2).toUtf8();
    const qint64 pid = server.processId();
    const auto path = [&](int i) -> QByteArray {
        return prefix + "/sync/memes/Bench/m" + QByteArray::number(i) + ".png";
    };
    const auto get = [&](int i) -> QByteArray {
        return "GET " + path(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
               "\r\nConnection: close\r\n\r\n";
    };

    // Pictures do not compress: bytes of their own for each meme.
    std::vector<QByteArray> stored;
    for (int i = 0; i < memes; ++i) {
        QByteArray meme(size, Qt::Uninitialized);
        QRandomGenerator(quint32(i + 1)).fillRange(reinterpret_cast<quint32*>(meme.data()), size / 4);
        const auto [status, body] =
            exchange(port, "PUT " + path(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
                               "\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + meme);
        if (status != 200) {
            std::printf("upload %d failed: %d %s\n", i, status, body.left(200).constData());
            return 1;
        }
        stored.push_back(std::move(meme));
    }
    const qint64 idleKiB = residentKiB(pid);

    // One download at a time: the least database CPU of a few (the first find less in the caches).
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 6; ++i) {
        const qint64 before = databaseCpuNs(pid);
        const auto [status, body] = exchange(port, get(memes - 1));
        least = std::min(least, databaseCpuNs(pid) - before);
        if (status != 200 || body != stored.back()) {
            std::printf("download failed: %d, %lld bytes\n", status, qint64(body.size()));
            return 1;
        }
    }

    // Every meme, `atOnce` at a time; resident memory sampled meanwhile.
    std::atomic<int> next = 0;
    std::atomic<int> wrong = 0;
    std::atomic<qint64> mostKiB = 0;
    std::atomic<bool> running = true;
    const qint64 started = nowNs();
    std::thread sampler([&] {
        while (running) {
            mostKiB = std::max<qint64>(mostKiB, residentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < atOnce; ++c) {
        clients.emplace_back([&] {
            for (int i; (i = next++) < memes;) {
                const auto [status, body] = exchange(port, get(i));
                if (status != 200 || body != stored[size_t(i)])
                    ++wrong;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    const double seconds = double(nowNs() - started) / 1e9;
    running = false;
    sampler.join();
    const qint64 afterKiB = residentKiB(pid);
    const qint64 peakKiB = residentKiB(pid, "VmHWM:");
    server.terminate();
    server.waitForFinished(30000);

    std::printf("one %lld MiB download: %.2f ms of database CPU (least of 6)\n", size >> 20,
                double(least) / 1e6);
    std::printf("%d downloads of %lld MiB, %d at once: %.2f s, %d wrong; server resident %.1f MiB before, "
                "%.1f MiB most while, %.1f MiB after, %.1f MiB peak\n",
                memes, size >> 20, atOnce, seconds, wrong.load(), double(idleKiB) / 1024,
                double(mostKiB) / 1024, double(afterKiB) / 1024, double(peakKiB) / 1024);
    return wrong == 0 ? 0 : 1;
}
