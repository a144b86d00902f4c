// Lane streams to clients that fall behind, several at once, over real sockets on 127.0.0.1: the
// server takes from the model service only about as much as its clients read, and holds little of
// it meanwhile.
#include "LaneHelpers.h"
#include "PlainClient.h"
#include "ProcessFigures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The most the kernel lets a socket's send buffer grow to, which it may fill toward a client
// that reads nothing.
qint64 kernelSendBufferMost() {
    QFile settings(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
    if (!settings.open(QIODevice::ReadOnly))
        return 4 * 1024 * 1024;
    return settings.readAll().simplified().split(' ').value(2).toLongLong();
}

QByteArray laneRequest(const QString& token) {
    const QByteArray body = "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           token.toUtf8() + "\r\nX-Tarvo-Lane: main\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A model service on threads of its own that answers every request with a chunked stream of
// ~16 KB events, as fast as the connection takes them, up to `perStream` bytes. Its socket buffer
// is small, so what it has sent is about what the server took.
class StreamingModelService {
public:
    explicit StreamingModelService(qint64 perStream) : m_perStream(perStream) {
        m_listener = listenOnLoopback(64, m_port);
        m_threads.emplace_back([this] { acceptLoop(); });
    }
    ~StreamingModelService() {
        m_stop = true;
        for (;;) {
            std::thread thread;
            {
                const std::lock_guard lock(m_mutex);
                if (m_threads.empty())
                    break;
                thread = std::move(m_threads.back());
                m_threads.pop_back();
            }
            thread.join();
        }
        ::close(m_listener);
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port)); }
    qint64 sent() const { return m_sent; }
    int open() const { return m_open; }

private:
    // Waits up to 100 ms for `events` on `fd`; false once stopped.
    bool wait(int fd, short events) const {
        pollfd entry{fd, events, 0};
        while (!m_stop) {
            if (::poll(&entry, 1, 100) > 0)
                return true;
        }
        return false;
    }

    void acceptLoop() {
        while (wait(m_listener, POLLIN)) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_open;
            const std::lock_guard lock(m_mutex);
            m_threads.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
                --m_open;
            });
        }
    }

    void serve(int fd) {
        const int sendBuffer = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        QByteArray request;
        for (;;) {
            if (!wait(fd, POLLIN))
                return;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return;
            if (got > 0)
                request.append(buffer, got);
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            const qsizetype at = request.toLower().indexOf("content-length: ");
            if (headEnd >= 0 && at >= 0 &&
                request.size() >= headEnd + 4 + request.mid(at + 16, 12).split('\r').first().toLongLong())
                break;
        }
        static const QByteArray event =
            "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(16000, 'z') + "\"}}]}\n\n";
        static const QByteArray chunk = QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n";
        QByteArray pending = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
        qint64 streamed = 0;
        bool last = false;
        for (;;) {
            if (pending.isEmpty()) {
                last = streamed >= m_perStream;
                pending = last ? QByteArray("0\r\n\r\n") : chunk;
                streamed += pending.size();
            }
            if (!wait(fd, POLLOUT))
                return;
            const ssize_t sent = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN)
                return;
            if (sent > 0) {
                m_sent += sent;
                pending.remove(0, sent);
                if (pending.isEmpty() && last)
                    return;
            }
        }
    }

    const qint64 m_perStream;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_sent = 0;
    std::atomic<int> m_open = 0;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

// A client socket never read through Qt, with a small receive buffer: what it is not sent stays
// with the server.
class LaneClient {
public:
    LaneClient(quint16 port, const QByteArray& request) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int receiveBuffer = 16 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
            ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~LaneClient() { ::close(m_fd); }
    LaneClient(const LaneClient&) = delete;
    LaneClient& operator=(const LaneClient&) = delete;

    // Takes at most `most` bytes of what has come.
    void read(qint64 most) {
        char buffer[16 * 1024];
        while (most > 0) {
            const ssize_t got = ::recv(m_fd, buffer, size_t(qMin<qint64>(most, sizeof buffer)), 0);
            if (got <= 0)
                return;
            if (m_received.isEmpty())
                m_received = QByteArray(buffer, qMin<ssize_t>(got, 12));
            m_read += got;
            most -= got;
        }
    }
    qint64 bytesRead() const { return m_read; }
    QByteArray start() const { return m_received; }

private:
    int m_fd = -1;
    qint64 m_read = 0;
    QByteArray m_received;
};

TEST(LaneBackPressureTest, StreamsToClientsThatFallBehindHoldTheModelServiceBackEachOnItsOwn) {
    StreamingModelService service(256 * kMiB);
    BackendServer backend({[&](server::ServerConfig& config) {
        config.models.baseUrl = service.baseUrl();
        config.models.mainModel = QStringLiteral("up-main");
        config.models.apiKey = QStringLiteral("operator-key");
        config.models.requestsPerMinute = 1000;
    }});
    const QByteArray request = laneRequest(signedInToken(backend));
    // What the kernel may hold of one stream between the service and its client (most of it in
    // the send buffer toward the client), and the little the server reads ahead.
    const qint64 slackPerStream = kernelSendBufferMost() + 2 * kMiB;
    constexpr qint64 kMostGrowth = 100 * kMiB;
    const qint64 before = residentNow();

    // The limit was lost in a race at each stream's start: each round starts afresh.
    struct Round {
        int streams;
        int ms;
    };
    for (const Round round :
         {Round{2, 3000}, Round{2, 3000}, Round{2, 3000}, Round{5, 4000}, Round{5, 4000}}) {
        SCOPED_TRACE(round.streams);
        const qint64 sentBefore = service.sent();
        std::vector<std::unique_ptr<LaneClient>> clients;
        for (int i = 0; i < round.streams; ++i)
            clients.push_back(std::make_unique<LaneClient>(backend.server().port(), request));
        // The first client reads ~1.2 MB/s; the others read nothing.
        qint64 grown = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < round.ms && grown < kMostGrowth) {
            QTest::qWait(50);
            clients.front()->read(60 * 1024);
            if (kResidentMemoryTells)
                grown = qMax(grown, residentNow() - before);
        }
        qint64 read = 0;
        for (const auto& client : clients)
            read += client->bytesRead();
        const qint64 sent = service.sent() - sentBefore;
        std::cout << "[ figures  ] " << round.streams << " streams, one slow: ";
        if (kResidentMemoryTells)
            std::cout << "resident memory grew by " << grown / kMiB << " MiB; ";
        std::cout << "the service sent " << sent / 1024 << " KiB, the clients read " << read / 1024
                  << " KiB\n";
        EXPECT_EQ(clients.front()->start(), QByteArray("HTTP/1.1 200"));
        if (kResidentMemoryTells)
            EXPECT_LT(grown, kMostGrowth) << "resident memory grew by " << grown / kMiB << " MiB";
        EXPECT_LT(sent, read + round.streams * slackPerStream);
        // The slow stream keeps moving while the others are stalled.
        EXPECT_GT(clients.front()->bytesRead(), 512 * 1024);

        // Clients that go end the service's requests.
        clients.clear();
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.open() == 0; }, 10000)) << service.open();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return backend.server().connectionStats().connections == 0; }, 5000));
        if (HasFailure())
            break;
    }
}

// What a client of the lane got: the status, the body with its chunks undone, and whether it
// came whole (the last chunk) or was cut (the connection ended without it).
struct LaneAnswer {
    int status = 0;
    QByteArray body;
    bool whole = false;
};

LaneAnswer askLane(quint16 port, const QString& token) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(laneRequest(token));
    QByteArray received;
    QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState ||
                   received.endsWith("\r\n0\r\n\r\n") ||
                   (received.contains("\r\n\r\n") && !received.startsWith("HTTP/1.1 200"));
        },
        10000);
    received += socket.readAll();
    LaneAnswer answer;
    answer.status = received.mid(9, 3).toInt();
    qsizetype at = received.indexOf("\r\n\r\n") + 4;
    while (at > 3 && at < received.size()) {
        const qsizetype lineEnd = received.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        const qint64 size = received.mid(at, lineEnd - at).toLongLong(nullptr, 16);
        if (size == 0) {
            answer.whole = received.mid(lineEnd) == "\r\n\r\n";
            break;
        }
        answer.body += received.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return answer;
}

TEST(LaneBackPressureTest, EveryFramingOfTheServiceIsReadAndACutOrSilenceIsNeverTakenForTheEnd) {
    FakeModelServer upstream;
    BackendServer backend(
        withUpstream(upstream, [](server::ModelUpstreamConfig& m) { m.laneTimeoutSeconds = 1; }));
    const QString token = signedInToken(backend);
    const SseTranscript transcript =
        SseTranscript().text(QStringLiteral("Hel")).pause(100).text(QStringLiteral("lo")).done();
    QByteArray events;
    for (const ScriptedResponse::Step& step : transcript.steps())
        events += step.bytes;
    using Framing = ScriptedResponse::Framing;
    struct Case {
        const char* what;
        ScriptedResponse response;
        int status;
        bool whole;
    };
    const auto dropped = [&](Framing framing) {
        ScriptedResponse response = transcript.response(framing);
        response.drop = ScriptedResponse::Drop::close;
        return response;
    };
    const QList<Case> cases{
        {"chunked", transcript.response(Framing::chunked), 200, true},
        {"Content-Length", transcript.response(Framing::contentLength), 200, true},
        {"to the close", transcript.response(Framing::closeDelimited), 200, true},
        {"chunked, closed before the last chunk", dropped(Framing::chunked), 200, false},
        {"closed a byte short of its length", dropped(Framing::contentLength), 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        upstream.reply(c.response);
        const LaneAnswer answer = askLane(backend.server().port(), token);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.whole, c.whole);
        if (c.whole)
            EXPECT_EQ(answer.body, events);
        else
            EXPECT_TRUE(events.startsWith(answer.body) && answer.body.contains("Hel"))
                << answer.body.toStdString();
    }

    // A service that says nothing past the lane's timeout is a 504; one that stops mid-stream for
    // that long is cut.
    upstream.reply(ScriptedResponse::silent());
    EXPECT_EQ(askLane(backend.server().port(), token).status, 504);
    upstream.replyStream(
        SseTranscript().text(QStringLiteral("Hel")).pause(3000).text(QStringLiteral("lo")).done());
    const LaneAnswer stalled = askLane(backend.server().port(), token);
    EXPECT_EQ(stalled.status, 200);
    EXPECT_TRUE(stalled.body.contains("Hel"));
    EXPECT_FALSE(stalled.whole);
}

} // namespace
