// What the backend's managed lanes add to a streamed reply: many concurrent streams from a paced
// fake model service, read by raw HTTP clients once directly and once through the real server
// binary. Each piece carries the moment it was written; the latency of every piece is measured
// on arrival. The server's resident memory and CPU time are read from /proc meanwhile. The
// clients and the fake service are spread over a few threads so that polling a hundred sockets
// on one thread does not become what is measured. Everything runs on 127.0.0.1 and ends after
// one pass of each.
//
//   server_lanes_bench [streams=100] [pieces=200] [interval-ms=10] [service-host=127.0.0.1] [server-binary]
//
// A service host that is a name ("localhost") makes the server look it up; another build of the
// server may be measured beside this one.
#include "BenchFigures.h"
#include "core/Clock.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::bench;

namespace {

QByteArray chunk(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// One connection of the model service: answers a POST with `pieces` text events, one every
// `intervalMs`, each stamped with the moment it is written; then usage and "[DONE]".
class PacedConnection final : public QObject {
public:
    PacedConnection(qintptr descriptor, int pieces, int intervalMs)
        : m_pieces(pieces), m_timer(this), m_socket(this) {
        m_socket.setSocketDescriptor(descriptor);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { writePiece(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void read() {
        m_buffer += m_socket.readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        static const QRegularExpression length(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const auto match = length.match(QString::fromLatin1(m_buffer.left(headEnd)));
        if (m_buffer.size() < headEnd + 4 + (match.hasMatch() ? match.captured(1).toLongLong() : 0))
            return;
        m_buffer.clear();
        m_sent = 0;
        m_socket.write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        m_timer.start();
    }

    void writePiece() {
        m_socket.write(chunk(
            "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"t=" + QByteArray::number(nowNs()) +
            " piece " + QByteArray::number(m_sent) + "\"}}]}\n\n"));
        if (++m_sent < m_pieces)
            return;
        m_timer.stop();
        m_socket.write(chunk("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":50,\"completion_tokens\":" +
                             QByteArray::number(m_pieces) + "}}\n\ndata: [DONE]\n\n") +
                       "0\r\n\r\n");
    }

    int m_pieces;
    int m_sent = 0;
    QByteArray m_buffer;
    QTimer m_timer;
    QTcpSocket m_socket;
};

// The model service: accepts on the main thread and serves each connection on a pool thread.
class PacedUpstream final : public QTcpServer {
public:
    PacedUpstream(ThreadPool& threads, int pieces, int intervalMs)
        : m_threads(threads), m_pieces(pieces), m_intervalMs(intervalMs) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        QThread* thread = m_threads.at(m_next++);
        QMetaObject::invokeMethod(
            thread->eventDispatcher(),
            [descriptor, pieces = m_pieces, interval = m_intervalMs] {
                new PacedConnection(descriptor, pieces, interval); // deletes itself when the client goes
            },
            Qt::QueuedConnection);
    }

private:
    ThreadPool& m_threads;
    int m_pieces;
    int m_intervalMs;
    int m_next = 0;
};

// One streamed request read off the wire: the chunked body decoded, each event's stamp compared
// with the moment it arrived.
class StreamClient final : public QObject {
public:
    StreamClient(quint16 port, QByteArray request, std::atomic<int>* finished)
        : m_request(std::move(request)), m_finished(finished), m_socket(this) {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { end(); });
        m_startedNs = nowNs();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // From the request to its first piece.
    double firstPieceMs() const { return m_firstPieceNs ? double(m_firstPieceNs - m_startedNs) / 1e6 : -1; }
    bool whole() const { return m_whole && m_status == 200; }
    int pieces() const { return m_pieces; }
    const std::vector<double>& latenciesMs() const { return m_latencies; }

private:
    void end() {
        if (!std::exchange(m_ended, true))
            ++*m_finished;
    }

    void read() {
        const qint64 arrived = nowNs();
        m_wire += m_socket.readAll();
        if (m_status == 0) {
            const qsizetype headEnd = m_wire.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            m_status = m_wire.mid(9, 3).toInt();
            m_wire.remove(0, headEnd + 4);
        }
        // Chunks: "<hex>\r\n<bytes>\r\n", "0\r\n\r\n" at the end.
        for (;;) {
            const qsizetype lineEnd = m_wire.indexOf("\r\n");
            if (lineEnd < 0)
                break;
            bool ok = false;
            const qsizetype size = m_wire.left(lineEnd).toLongLong(&ok, 16);
            if (!ok || m_wire.size() < lineEnd + 2 + size + 2)
                break;
            if (size == 0) {
                m_whole = true;
                m_socket.disconnectFromHost();
                end();
                break;
            }
            m_body += m_wire.mid(lineEnd + 2, size);
            m_wire.remove(0, lineEnd + 2 + size + 2);
        }
        for (qsizetype end; (end = m_body.indexOf("\n\n")) >= 0;) {
            const QByteArray event = m_body.left(end);
            m_body.remove(0, end + 2);
            const qsizetype stamp = event.indexOf("t=");
            if (stamp < 0)
                continue;
            const qint64 sentNs = event.mid(stamp + 2, event.indexOf(' ', stamp) - stamp - 2).toLongLong();
            m_latencies.push_back(double(arrived - sentNs) / 1e6);
            if (m_pieces++ == 0)
                m_firstPieceNs = arrived;
        }
    }

    QByteArray m_request;
    std::atomic<int>* m_finished;
    QTcpSocket m_socket;
    QByteArray m_wire;
    QByteArray m_body;
    std::vector<double> m_latencies;
    qint64 m_startedNs = 0;
    qint64 m_firstPieceNs = 0;
    int m_status = 0;
    int m_pieces = 0;
    bool m_whole = false;
    bool m_ended = false;
};

struct Pass {
    std::vector<double> latenciesMs;
    std::vector<double> firstPieceMs;
    int whole = 0;
    int pieces = 0;
    double seconds = 0;
};

Pass runStreams(ThreadPool& threads, quint16 port, const QByteArray& path, const QByteArray& extraHeaders,
                int streams, int timeoutMs) {
    const QByteArray body =
        R"({"model":"app-main","messages":[{"role":"user","content":"hello"}],"max_tokens":256,"stream":true})";
    const QByteArray request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
        "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> finished{0};
    std::vector<StreamClient*> clients(size_t(streams), nullptr);
    const qint64 started = nowNs();
    for (int i = 0; i < streams; ++i) {
        QMetaObject::invokeMethod(
            threads.at(i)->eventDispatcher(),
            [&clients, i, port, request, &finished] {
                clients[size_t(i)] = new StreamClient(port, request, &finished);
            },
            Qt::BlockingQueuedConnection);
    }
    const qint64 deadline = started + qint64(timeoutMs) * 1000000;
    while (finished.load() < streams && nowNs() < deadline)
        QThread::msleep(20);

    Pass pass;
    pass.seconds = double(nowNs() - started) / 1e9;
    for (int i = 0; i < streams; ++i) {
        QMetaObject::invokeMethod(
            threads.at(i)->eventDispatcher(),
            [&pass, client = clients[size_t(i)]] {
                pass.whole += client->whole() ? 1 : 0;
                pass.pieces += client->pieces();
                pass.firstPieceMs.push_back(client->firstPieceMs());
                pass.latenciesMs.insert(pass.latenciesMs.end(), client->latenciesMs().begin(),
                                        client->latenciesMs().end());
                delete client;
            },
            Qt::BlockingQueuedConnection);
    }
    return pass;
}

void report(const char* name, const Pass& pass, int streams, int pieces) {
    std::printf("%-8s %d/%d streams whole, %d/%d pieces in %.1f s; latency per piece ms: "
                "p50 %.2f  p95 %.2f  p99 %.2f  max %.2f; first piece after p50 %.0f  max %.0f ms\n",
                name, pass.whole, streams, pass.pieces, streams * pieces, pass.seconds,
                percentile(pass.latenciesMs, 0.50), percentile(pass.latenciesMs, 0.95),
                percentile(pass.latenciesMs, 0.99), percentile(pass.latenciesMs, 1.0),
                percentile(pass.firstPieceMs, 0.5), percentile(pass.firstPieceMs, 1.0));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int streams = argc > 1 ? std::atoi(argv[1]) : 100;
    const int pieces = argc > 2 ? std::atoi(argv[2]) : 200;
    const int intervalMs = argc > 3 ? std::atoi(argv[3]) : 10;
    const QString serviceHost = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("127.0.0.1");
    const QString serverBinary =
        argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral(WOBBLEFEN_SERVER_BINARY);
    const int timeoutMs = pieces * intervalMs * 3 + 20000;

    ThreadPool upstreamThreads;
    ThreadPool clientThreads;
    PacedUpstream upstream(upstreamThreads, pieces, intervalMs);
    QThread acceptThread;
    upstream.moveToThread(&acceptThread);
    acceptThread.start();
    quint16 upstreamPort = 0;
    QMetaObject::invokeMethod(
        &upstream,
        [&] {
            // Qt's default backlog drops part of a burst of a hundred connections.
            upstream.setListenBacklogSize(1024);
            upstream.listen(QHostAddress::LocalHost, 0);
            upstreamPort = upstream.serverPort();
        },
        Qt::BlockingQueuedConnection);

    // The server's database with one signed-in account.
    QTemporaryDir folder;
    server::DatabaseConfig database;
    database.path = folder.filePath(QStringLiteral("server.sqlite"));
    QString token;
    {
        const SystemClock clock;
        const auto db = server::Database::open(database);
        db->migrate();
        server::AccountStore accounts(*db, clock);
        server::SessionStore sessions(*db, clock);
        token = sessions
                    .createSession(accounts.signInAccount(QStringLiteral("google"), QStringLiteral("bench"),
                                                          std::nullopt),
                                   3600)
                    .token;
    }
    const QJsonObject settings{
        {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), 0},
        {QStringLiteral("database"), QJsonObject{{QStringLiteral("path"), database.path}}},
        {QStringLiteral("models"),
         QJsonObject{{QStringLiteral("baseUrl"),
                      QStringLiteral("http://%1:%2/v1").arg(serviceHost).arg(upstreamPort)},
                     {QStringLiteral("main"), QStringLiteral("up-main")},
                     {QStringLiteral("requestsPerMinute"), 1000000}}}};
    QFile settingsFile(folder.filePath(QStringLiteral("settings.json")));
    if (!settingsFile.open(QIODevice::WriteOnly))
        return 1;
    settingsFile.write(QJsonDocument(settings).toJson());
    settingsFile.close();

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WOBBLEFEN_SERVER_MODELS_API_KEY"), QStringLiteral("sk-bench"));
    server.setProcessEnvironment(environment);
    // The server logs every request; that goes nowhere during the measurement.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(serverBinary, {QStringLiteral("--config"), settingsFile.fileName()});
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QRegularExpressionMatch base =
        QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)(/\\S*)"))
            .match(QString::fromUtf8(server.readAll()));
    if (!base.hasMatch()) {
        std::fprintf(stderr, "the server printed no base URL\n");
        return 1;
    }
    const quint16 serverPort = quint16(base.captured(1).toUInt());
    const QByteArray prefix = base.captured(2).toUtf8();
    const qint64 idleKiB = residentKiB(server.processId(), "VmRSS:");

    std::printf("%d concurrent streams of %d pieces, one every %d ms\n", streams, pieces, intervalMs);
    const Pass direct =
        runStreams(clientThreads, upstreamPort, "/v1/chat/completions", QByteArray(), streams, timeoutMs);
    report("direct", direct, streams, pieces);

    const double cpuBefore = cpuOf(server.processId()).first;
    const Pass proxied = runStreams(clientThreads, serverPort, prefix + "/chat/completions",
                                    "Authorization: Bearer " + token.toUtf8() + "\r\nX-Tarvo-Lane: main\r\n",
                                    streams, timeoutMs);
    const double serverCpu = cpuOf(server.processId()).first - cpuBefore;
    report("proxied", proxied, streams, pieces);
    std::printf("added by the proxy: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms\n",
                percentile(proxied.latenciesMs, 0.50) - percentile(direct.latenciesMs, 0.50),
                percentile(proxied.latenciesMs, 0.95) - percentile(direct.latenciesMs, 0.95),
                percentile(proxied.latenciesMs, 0.99) - percentile(direct.latenciesMs, 0.99));
    std::printf("server: %.2f s CPU during the pass (%.0f %% of one core); resident %.1f MiB idle, "
                "%.1f MiB at most (high-water mark)\n",
                serverCpu, 100 * serverCpu / proxied.seconds, idleKiB / 1024.0,
                residentKiB(server.processId(), "VmHWM:") / 1024.0);

    server.terminate();
    server.waitForFinished(5000);
    QMetaObject::invokeMethod(
        &upstream,
        [&] {
            upstream.close();
            upstream.moveToThread(app.thread());
        },
        Qt::BlockingQueuedConnection);
    acceptThread.quit();
    acceptThread.wait();
    return proxied.whole == streams ? 0 : 2;
}
