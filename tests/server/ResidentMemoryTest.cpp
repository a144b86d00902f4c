// The server binary holds a bounded amount for large requests and answers however
// many clients send or fetch them at once, and gives back to the system what they
// left in its heap once it is quiet: while 64 clients at once fetch 2 MiB sync
// files or 8 MiB memes, or eight clients upload 2 MiB sync files over and over,
// it is never resident far above where it started, and afterwards it comes back
// near there; and clients that take nothing of their large answers cost the
// others' downloads nothing, plain or over TLS, and hold only a little each.
// Over real sockets on 127.0.0.1, on the test's engine.
#include "ProcessFigures.h"
#include "ServerProcess.h"
#include "TlsCertificate.h"

#include "server/storage/PiecedFiles.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;
// Above where the server started, once quiet: far below what any of the loads
// passes through it, and far above what stays of them once given back.
constexpr qint64 kQuietBound = 60 * kMebibyte;
// The most the server is resident above where it started while a load runs: the
// answers it holds while they are sent and the bodies of the clients that send at
// once, with room to spare; far below holding every client's 2 MiB answer whole at
// once (over 128 MiB), or each 2 MiB body as text several times its size.
constexpr qint64 kPeakBound = 100 * kMebibyte;
// The server gives back at most every ten seconds, once large traffic pauses.
constexpr int kQuietWaitMs = 30000;

// A connection to 127.0.0.1 that sends `request` at once, over TLS with `tls`, and holds its
// receive buffer small when `smallBuffer` (so that an answer it does not read stays in the server).
int connectTo(quint16 port, bool smallBuffer = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (smallBuffer) {
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A blocking HTTP/1.1 client on one keep-alive connection, plain or over TLS
// (with `tls`), for a thread of its own: the server is another process.
class LoadConnection {
public:
    explicit LoadConnection(quint16 port, SSL_CTX* tls = nullptr, bool smallBuffer = false)
        : m_fd(connectTo(port, smallBuffer)) {
        if (m_fd >= 0 && tls) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, m_fd);
            if (SSL_connect(m_ssl) != 1)
                broken();
        }
    }
    ~LoadConnection() {
        broken();
        if (m_ssl)
            SSL_free(m_ssl);
    }
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;
    bool connected() const { return m_fd >= 0; }
    quint16 localPort() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        return m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0
                   ? ntohs(address.sin_port)
                   : 0;
    }

    bool send(const QByteArray& request) {
        for (qsizetype sent = 0; m_fd >= 0 && sent < request.size();) {
            const ssize_t n =
                m_ssl ? SSL_write(m_ssl, request.constData() + sent, int(request.size() - sent))
                      : ::send(m_fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return broken();
            sent += n;
        }
        return m_fd >= 0;
    }

    // Bytes of the server's waiting in this end's receive buffer, unread.
    int waiting() const {
        int bytes = 0;
        return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    // The status of the answer to `request` (0 when the connection broke), and
    // the length of its body, which must carry a Content-Length.
    std::pair<int, qint64> exchange(const QByteArray& request) {
        if (!send(request))
            return {0, 0};
        qsizetype headEnd;
        while ((headEnd = m_input.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return {0, 0};
        }
        const QByteArray head = m_input.left(headEnd).toLower();
        m_input.remove(0, headEnd + 4);
        const qsizetype at = head.indexOf("\r\ncontent-length: ");
        qint64 length = at < 0 ? 0 : head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
        const qint64 body = length;
        while (length > 0) {
            if (m_input.isEmpty() && !fill())
                return {0, 0};
            const qsizetype taken = qsizetype(qMin<qint64>(length, m_input.size()));
            m_input.remove(0, taken);
            length -= taken;
        }
        return {head.mid(9, 3).toInt(), body};
    }

    // What comes next from the server; nothing once it closed.
    QByteArray readSome() {
        if (m_input.isEmpty())
            fill();
        return std::exchange(m_input, QByteArray());
    }

private:
    bool broken() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        return false;
    }

    bool fill() {
        char buffer[256 * 1024];
        const ssize_t n = m_fd < 0 ? -1
                          : m_ssl  ? SSL_read(m_ssl, buffer, sizeof buffer)
                                   : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_input.append(buffer, n);
        return true;
    }

    int m_fd;
    SSL* m_ssl = nullptr;
    QByteArray m_input;
};

// What the kernel holds unsent or unacknowledged in each of the server's established connections on
// 127.0.0.1:`port` whose other end is one of `peers` (ports on 127.0.0.1), from /proc/net/tcp, by
// peer. Any other socket on the machine may share a port number with either end: another test's
// client bound to another loopback address, or one that connects to a port it took for unused. And
// the table is read a page at a time while other sockets come and go, so one read may show a
// socket twice or not at all: a peer counts once, and a read that misses one is taken again.
QMap<quint16, qint64> sendQueuesOf(quint16 port, const QSet<quint16>& peers) {
    const auto endText = [](quint16 at) -> QByteArray {
        return "0100007F:" + QByteArray::number(at, 16).toUpper().rightJustified(4, '0');
    };
    const QByteArray local = endText(port);
    QMap<quint16, qint64> queues;
    for (int read = 0; read < 5 && queues.size() < peers.size(); ++read) {
        queues.clear();
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            break;
        for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() <= 4 || fields[1] != local || fields[3] != "01" || !fields[2].startsWith("0100007F:"))
                continue;
            const quint16 peer = quint16(fields[2].mid(9).toUInt(nullptr, 16));
            if (peers.contains(peer))
                queues.insert(peer, fields[4].split(':').value(0).toLongLong(nullptr, 16));
        }
    }
    return queues;
}

QByteArray loadRequest(const QByteArray& method, const QByteArray& target, const QByteArray& bearer,
                       const QByteArray& body = {}) {
    QByteArray text =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n";
    if (method != "GET")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray loadBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray loadMeme(int i) {
    return "/v1/sync/memes/Cats/m" + QByteArray::number(i) + ".png";
}

// `clients` threads at once, each on a connection of its own making `requests`
// requests; how many answers were not 200 with a body of `size` bytes (any,
// when negative).
template <typename Make> int allAtOnce(quint16 port, int clients, int requests, qint64 size, Make make) {
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            LoadConnection connection(port);
            for (int i = 0; i < requests; ++i) {
                const auto [status, length] = connection.exchange(make(c, i));
                if (status != 200 || (size >= 0 && length != size))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return wrong;
}

struct Load {
    const char* name;
    // Stores what the load reads, through a server of its own.
    std::function<int(quint16 port, const QByteArray& bearer)> seed;
    // The load itself, by clients of `bearers` (each of an account of its own); gives how many
    // answers were wrong.
    std::function<int(quint16 port, const QList<QByteArray>& bearers)> run;
};

void PrintTo(const Load& load, std::ostream* out) {
    *out << load.name;
}

class ResidentMemoryTest : public ::testing::TestWithParam<Load> {};

TEST_P(ResidentMemoryTest, StaysBoundedUnderLoadAndComesBackOnceTheServerIsQuiet) {
    if (!kResidentMemoryTells)
        GTEST_SKIP() << "resident memory says little under the address sanitizer";
    TestDatabase database;
    const QList<QByteArray> bearers = bearersOfAccounts(database.config(), 8);
    const QByteArray& bearer = bearers.first();
    {
        ServerProcess seeding(database.config(), {});
        ASSERT_TRUE(seeding.waitServing(60000));
        ASSERT_EQ(GetParam().seed(seeding.port(), bearer), 0);
    }
    // A fresh process: what seeding left counts for nothing here.
    ServerProcess server(database.config(), {});
    ASSERT_TRUE(server.waitServing(60000));
    const qint64 pid = server.process().processId();
    ASSERT_EQ(LoadConnection(server.port()).exchange(loadRequest("GET", "/v1/sync/manifest", bearer)).first,
              200);
    // Until the server has seen that connection end: the load takes every connection an address may hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const qint64 start = residentOf(pid);
    ASSERT_GT(start, 0);

    EXPECT_EQ(GetParam().run(server.port(), bearers), 0);
    const qint64 loaded = residentOf(pid);
    const qint64 peak = peakResidentOf(pid);
    QTest::qWaitFor([&] { return residentOf(pid) < start + kQuietBound; }, kQuietWaitMs);
    const qint64 quiet = residentOf(pid);
    std::cout << "[ figures  ] " << GetParam().name << ": resident " << start / kMebibyte
              << " MiB at the start, " << peak / kMebibyte << " at most, " << loaded / kMebibyte
              << " after the load, " << quiet / kMebibyte << " once quiet\n";
    EXPECT_LT(peak, start + kPeakBound)
        << peak / kMebibyte << " MiB at most against " << start / kMebibyte << " at the start";
    EXPECT_LT(quiet, start + kQuietBound)
        << quiet / kMebibyte << " MiB against " << start / kMebibyte << " at the start";
}

std::vector<Load> loads() {
    return {Load{"64 at once fetching 2 MiB sync files",
                 [](quint16 port, const QByteArray& bearer) {
                     return LoadConnection(port)
                                        .exchange(loadRequest("PUT", "/v1/sync/memory.json", bearer,
                                                              loadBytes(2 * kMebibyte, 1)))
                                        .first == 200
                                ? 0
                                : 1;
                 },
                 [](quint16 port, const QList<QByteArray>& bearers) {
                     return allAtOnce(port, 64, 4, 2 * kMebibyte, [&](int, int) {
                         return loadRequest("GET", "/v1/sync/memory.json", bearers.first());
                     });
                 }},
            Load{"64 at once fetching 8 MiB memes",
                 [](quint16 port, const QByteArray& bearer) {
                     LoadConnection connection(port);
                     int wrong = 0;
                     for (int i = 0; i < 4; ++i) {
                         if (connection
                                 .exchange(loadRequest("PUT", loadMeme(i), bearer,
                                                       loadBytes(8 * kMebibyte, quint32(i))))
                                 .first != 200)
                             ++wrong;
                     }
                     return wrong;
                 },
                 [](quint16 port, const QList<QByteArray>& bearers) {
                     return allAtOnce(port, 64, 1, 8 * kMebibyte, [&](int c, int) {
                         return loadRequest("GET", loadMeme(c % 4), bearers.first());
                     });
                 }},
            Load{"8 clients uploading 2 MiB sync files", [](quint16, const QByteArray&) { return 0; },
                 // Of accounts of their own, so that their stores run side by side.
                 [](quint16 port, const QList<QByteArray>& bearers) {
                     const QByteArray body = loadBytes(2 * kMebibyte, 7);
                     return allAtOnce(port, 8, 20, -1, [&](int c, int i) {
                         return loadRequest("PUT",
                                            "/v1/sync/" + QByteArray(i % 2 ? "memory" : "chat") + ".json",
                                            bearers.value(c), body);
                     });
                 }}};
}

std::string loadName(const ::testing::TestParamInfo<Load>& info) {
    static const char* const names[] = {"SyncGets", "MemeGets", "Uploads"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(LargeRequestsAndAnswers, ResidentMemoryTest, ::testing::ValuesIn(loads()), loadName);

// A model service of its own for the server binary, on 127.0.0.1: reads each request whole, then
// answers a short stream with a usage report and closes. A thread a connection.
class TinyModelService {
public:
    TinyModelService() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 64);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] {
            for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                m_answering.emplace_back([this, fd] { answer(fd); });
        });
    }
    ~TinyModelService() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_accepting.join();
        for (std::thread& thread : m_answering)
            thread.join();
        ::close(m_fd);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }
    // Requests read whole whose body was a JSON object naming the lane's model.
    int wellFormed() const { return m_wellFormed; }

private:
    void answer(int fd) {
        QByteArray input;
        char buffer[256 * 1024];
        qsizetype headEnd = -1;
        qint64 length = -1;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            input.append(buffer, n);
            if (headEnd < 0 && (headEnd = input.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = input.left(headEnd).toLower();
                const qsizetype at = head.indexOf("\r\ncontent-length: ");
                length = head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
            }
            if (headEnd >= 0 && input.size() - headEnd - 4 >= length)
                break;
        }
        const QJsonObject body = QJsonDocument::fromJson(input.mid(headEnd + 4)).object();
        if (body.value(QStringLiteral("model")) == QStringLiteral("up-main"))
            ++m_wellFormed;
        input = QByteArray();
        const QByteArray stream =
            "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n"
            "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":1}}\n\n"
            "data: [DONE]\n\n";
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                 QByteArray::number(stream.size()) + "\r\nConnection: close\r\n\r\n" + stream;
        ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        ::close(fd);
    }

    int m_fd;
    quint16 m_port = 0;
    std::atomic<int> m_wellFormed = 0;
    std::thread m_accepting;
    std::vector<std::thread> m_answering;
};

// The status of a request on a connection of its own that the server closes after its answer.
int statusOnceClosed(quint16 port, const QByteArray& request) {
    LoadConnection connection(port);
    QByteArray answer;
    if (!connection.send(request))
        return 0;
    for (QByteArray part; !(part = connection.readSome()).isEmpty();)
        answer += part;
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

TEST(LanesAtOnceTest, HoldLittleMoreThanTheirBodies) {
    if (!kResidentMemoryTells)
        GTEST_SKIP() << "resident memory says little under the address sanitizer";
    constexpr qint64 kBodyBytes = 20 * kMebibyte;
    constexpr int kRounds = 2;
    // The most the server may rise above where it started, in bodies: one lane's held about once
    // (a body parsed and written out again beside it takes five or more); lanes side by side with
    // room for what the heap keeps of the buffers their bodies grew through.
    const struct {
        int lanes;
        double bodiesAtMost;
    } rows[] = {{1, 2}, {8, 8 * 1.75}};
    TestDatabase database;
    const QList<QByteArray> bearers = bearersOfAccounts(database.config(), 8);
    // The shape the app sends: a long conversation in one message.
    QByteArray body = R"({"model":"app-main","messages":[{"role":"user","content":")";
    const QByteArray end = R"("}],"stream":true,"max_tokens":16})";
    body += QByteArray(kBodyBytes - body.size() - end.size(), 'w') + end;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lanes);
        TinyModelService models;
        ServerProcess server(
            database.config(), {}, {},
            {{QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseUrl()},
                                                    {QStringLiteral("main"), QStringLiteral("up-main")}}}});
        ASSERT_TRUE(server.waitServing(60000)) << server.log().toStdString();
        const qint64 pid = server.process().processId();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const qint64 start = residentOf(pid);
        ASSERT_GT(start, 0);

        std::atomic<int> wrong = 0;
        std::vector<std::thread> clients;
        for (int c = 0; c < row.lanes; ++c) {
            clients.emplace_back([&, c] {
                const QByteArray request =
                    "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearers[c] +
                    "\r\nContent-Type: application/json\r\nX-Tarvo-Lane: main\r\nConnection: close\r\n"
                    "Content-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body;
                for (int i = 0; i < kRounds; ++i) {
                    if (statusOnceClosed(server.port(), request) != 200)
                        ++wrong;
                }
            });
        }
        for (std::thread& thread : clients)
            thread.join();
        const qint64 peak = peakResidentOf(pid);
        std::cout << "[ figures  ] " << row.lanes << " lanes of " << kBodyBytes / kMebibyte
                  << " MiB at once: resident " << start / kMebibyte << " MiB at the start, "
                  << peak / kMebibyte << " at most\n";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(models.wellFormed(), row.lanes * kRounds);
        EXPECT_LT(double(peak - start), row.bodiesAtMost * double(kBodyBytes))
            << peak / kMebibyte << " MiB at most against " << start / kMebibyte << " at the start";
    }
}

// Each database thread's answers come from a heap of their own threads, beside the server's
// thread's: once quiet, what every one of those heaps kept of them is given back too, not only
// the server's thread's. Eight connections, whatever the machine's cores, so that several heaps
// hold memes; their pieces alone pass more through them than the bound.
TEST(HeapsGiveBackTest, WhatEveryDatabaseThreadHeldOfLargeAnswersIsGivenBackOnceQuiet) {
    if (!kResidentMemoryTells)
        GTEST_SKIP() << "resident memory says little under the address sanitizer";
    // Once quiet, above where the server started: what the server's own thread keeps given back
    // stays near 15 MiB; each database heap's top kept would add several MiB more.
    constexpr qint64 kQuietAllHeapsBound = 30 * kMebibyte;
    const Load memes = loads()[1];
    TestDatabase database;
    const QList<QByteArray> bearers = bearersOfAccounts(database.config(), 1);
    const QJsonObject eightConnections{{QStringLiteral("connections"), 8}};
    {
        ServerProcess seeding(database.config(), {}, eightConnections);
        ASSERT_TRUE(seeding.waitServing(60000));
        ASSERT_EQ(memes.seed(seeding.port(), bearers.first()), 0);
    }
    ServerProcess server(database.config(), {}, eightConnections);
    ASSERT_TRUE(server.waitServing(60000));
    const qint64 pid = server.process().processId();
    ASSERT_EQ(LoadConnection(server.port())
                  .exchange(loadRequest("GET", "/v1/sync/manifest", bearers.first()))
                  .first,
              200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const qint64 start = residentOf(pid);
    ASSERT_GT(start, 0);

    // Twice, so that every connection has read pieces.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(memes.run(server.port(), bearers), 0);
    const qint64 loaded = residentOf(pid);
    QTest::qWaitFor([&] { return residentOf(pid) < start + kQuietAllHeapsBound; }, kQuietWaitMs);
    const qint64 quiet = residentOf(pid);
    std::cout << "[ figures  ] resident " << start / kMebibyte << " MiB at the start, " << loaded / kMebibyte
              << " after the load, " << quiet / kMebibyte << " once quiet\n";
    EXPECT_LT(quiet, start + kQuietAllHeapsBound)
        << quiet / kMebibyte << " MiB against " << start / kMebibyte << " at the start";
}

struct Stalling {
    const char* name;
    bool tls;
    // Clients that ask for an 8 MiB meme and take nothing of it.
    int stalled;
};

void PrintTo(const Stalling& stalling, std::ostream* out) {
    *out << stalling.name;
}

class StalledClientsTest : public ::testing::TestWithParam<Stalling> {};

// However many clients take nothing of their large answers, the others' large downloads take about
// as long as they do alone, also while the stalled answers are just starting, and the server and
// the kernel hold only a little of each stalled answer. Memes of 8 MiB, far more than the kernel's
// socket buffers grow to on loopback when nothing bounds them.
TEST_P(StalledClientsTest, CostTheOthersDownloadsNothingAndHoldLittleEach) {
    const Stalling& stalling = GetParam();
    TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    QTemporaryDir folder;
    QJsonObject settings;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, SSL_CTX_free);
    if (stalling.tls) {
        const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
        const QString key = folder.filePath(QStringLiteral("key.pem"));
        writeSelfSignedCertificate(certificate, key);
        settings.insert(QStringLiteral("tls"), QJsonObject{{QStringLiteral("certificate"), certificate},
                                                           {QStringLiteral("key"), key}});
        tls.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_verify(tls.get(), SSL_VERIFY_NONE, nullptr);
    }
    ServerProcess server(database.config(), {{QStringLiteral("connectionsPerAddress"), 1000}}, {}, settings);
    ASSERT_TRUE(server.waitServing(60000));
    const qint64 pid = server.process().processId();
    const QByteArray meme = loadMeme(0);
    ASSERT_EQ(LoadConnection(server.port(), tls.get())
                  .exchange(loadRequest("PUT", meme, bearer, loadBytes(8 * kMebibyte, 3)))
                  .first,
              200);
    ASSERT_EQ(LoadConnection(server.port(), tls.get())
                  .exchange(loadRequest("PUT", "/v1/sync/memory.json", bearer, loadBytes(2 * kMebibyte, 4)))
                  .first,
              200);
    // Honest downloads one after another, each on a connection of its own: how long they all took.
    const auto downloads = [&] {
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < 8; ++i) {
            const bool sync = i % 4 != 3;
            const auto [status, length] =
                LoadConnection(server.port(), tls.get())
                    .exchange(loadRequest("GET", sync ? "/v1/sync/memory.json" : meme, bearer));
            EXPECT_EQ(status, 200);
            EXPECT_EQ(length, (sync ? 2 : 8) * kMebibyte);
        }
        return took.elapsed();
    };
    downloads();
    const qint64 alone = downloads();
    const qint64 start = residentOf(pid);

    // The downloads begin as soon as the stalled clients have asked, while the server is still
    // sending them what the kernel takes: that is when their answers could crowd the others out.
    std::vector<std::unique_ptr<LoadConnection>> stalled;
    for (int i = 0; i < stalling.stalled; ++i) {
        stalled.push_back(std::make_unique<LoadConnection>(server.port(), tls.get(), true));
        ASSERT_TRUE(stalled.back()->send(loadRequest("GET", meme, bearer)));
    }
    const qint64 beside = downloads();
    // Every stalled answer has begun: each client's small buffer holds some of it.
    QElapsedTimer waited;
    waited.start();
    const auto begun = [&] {
        return std::all_of(stalled.begin(), stalled.end(), [](const auto& c) { return c->waiting() > 0; });
    };
    while (!begun() && waited.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(begun());
    // And they stand still: each has filled what the kernel takes of it, and the server does
    // nothing more for them.
    for (qint64 before = -1, now = cpuTicksOf(pid); now != before && waited.elapsed() < 30000;
         before = std::exchange(now, cpuTicksOf(pid)))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const qint64 held = residentOf(pid);
    const qint64 peak = peakResidentOf(pid);
    QSet<quint16> stalledPorts;
    for (const auto& client : stalled)
        stalledPorts.insert(client->localPort());
    const QMap<quint16, qint64> queued = sendQueuesOf(server.port(), stalledPorts);
    const qint64 mostQueued = queued.empty() ? 0 : *std::max_element(queued.begin(), queued.end());
    std::cout << "[ figures  ] " << stalling.name << ": 8 downloads alone " << alone << " ms, beside them "
              << beside << " ms; resident " << start / kMebibyte << " MiB before them, " << held / kMebibyte
              << " while they stall, " << peak / kMebibyte << " at most; at most " << mostQueued / 1024
              << " KiB in one of the " << queued.size() << " connections' kernel buffers\n";
    // What the kernel holds of a stalled answer is bounded too, not megabytes that the server read
    // for it (each piece a read of the database beside everyone's) before its client stood still.
    EXPECT_EQ(qint64(queued.size()), stalling.stalled);
    EXPECT_EQ(qint64(stalledPorts.size()), stalling.stalled);
    EXPECT_LE(mostQueued, kMebibyte);
    if (kResidentMemoryTells) {
        // The piece being sent of each stalled answer (and a connection's own): in the clear held
        // once, by the socket, over TLS beside the records sealed from it. Not a copy of it, nor
        // the next piece read ahead, nor the answer whole, nor its room shared by all.
        const qint64 each = stalling.tls ? 3 * server::kStoredPieceBytes / 2 : server::kStoredPieceBytes;
        EXPECT_LT(peak - start, stalling.stalled * each + 16 * kMebibyte)
            << peak / kMebibyte << " MiB at most";
    }
    for (const auto& client : stalled)
        EXPECT_TRUE(client->connected());
    // Beside them once they stand still, and alone again once they are gone: a machine that grew
    // busier meanwhile slows all alike.
    const qint64 besideStill = downloads();
    stalled.clear();
    const qint64 aloneAfter = downloads();
    std::cout << "[ figures  ] " << stalling.name << ": 8 downloads beside them standing still "
              << besideStill << " ms, alone again " << aloneAfter << " ms\n";
    // Alone and a little more on a busy machine; far short of a wait for the stalled clients (a
    // second or more for each download).
    EXPECT_LT(besideStill, 3 * qMax(alone, aloneAfter) + 2000)
        << "alone " << alone << " and " << aloneAfter << " ms";
    // While their answers start the server does a little for each stalled client, which a busy
    // machine lengthens more than it does the downloads: the allowance for it goes with the pace of
    // the downloads in this run, a tenth of the eight downloads' time for each client. Idle it took
    // a fiftieth, on a busy two-core machine a twentieth, and a third when the kernel took
    // megabytes of each.
    const qint64 pace = std::max({alone, besideStill, aloneAfter});
    EXPECT_LT(beside, 3 * pace + stalling.stalled * pace / 10)
        << "the downloads took " << pace << " ms at most";
}

INSTANTIATE_TEST_SUITE_P(AnswersTakenByNoOne, StalledClientsTest,
                         ::testing::Values(Stalling{"Plain40", false, 40}, Stalling{"Plain200", false, 200},
                                           Stalling{"Tls40", true, 40}, Stalling{"Tls200", true, 200}),
                         [](const ::testing::TestParamInfo<Stalling>& info) { return info.param.name; });

} // namespace
