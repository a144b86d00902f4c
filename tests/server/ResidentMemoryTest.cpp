// The server binary holds a bounded amount for large requests and answers however
// many clients send or fetch them at once, and gives back to the system what they
// left in its heap once it is quiet: while 64 clients at once fetch 2 MiB sync
// files or 8 MiB memes, or eight clients upload 2 MiB sync files over and over,
// it is never resident far above where it started, and afterwards it comes back
// near there; and clients that take nothing of their large answers hold up the
// others' downloads only a moment. Over real sockets on 127.0.0.1, on the test's
// engine.
#include "ProcessFigures.h"
#include "ServerProcess.h"

#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A blocking HTTP/1.1 client on one keep-alive connection, for a thread of its
// own: the server is another process.
class LoadConnection {
public:
    explicit LoadConnection(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            m_fd = -1;
    }
    ~LoadConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The status of the answer to `request` (0 when the connection broke), and
    // the length of its body, which must carry a Content-Length.
    std::pair<int, qint64> exchange(const QByteArray& request) {
        for (qsizetype sent = 0; m_fd >= 0 && sent < request.size();) {
            const ssize_t n =
                ::send(m_fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return {0, 0};
            sent += n;
        }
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

private:
    bool fill() {
        char buffer[256 * 1024];
        const ssize_t n = m_fd < 0 ? -1 : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_input.append(buffer, n);
        return true;
    }

    int m_fd;
    QByteArray m_input;
};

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

// Signed-in bearers of `count` accounts of their own.
QList<QByteArray> bearersOfAccounts(const server::DatabaseConfig& config, int count) {
    const std::unique_ptr<server::Database> db = server::Database::open(config);
    db->migrate();
    const SystemClock clock;
    QList<QByteArray> bearers;
    for (int i = 0; i < count; ++i) {
        const QString account =
            server::AccountStore(*db, clock)
                .signInAccount(QStringLiteral("google"), QStringLiteral("load-%1").arg(i), {});
        bearers.append("Bearer " +
                       server::SessionStore(*db, clock).createSession(account, 3600).token.toUtf8());
    }
    return bearers;
}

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

// A connection that sends `request` and then takes nothing of the answer, with a receive buffer
// so small that the answer stays in the server.
class StalledClient {
public:
    StalledClient(quint16 port, const QByteArray& request)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StalledClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;
    bool connected() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The server holds only so many large answers at once, and a download past them waits for one to
// go out; but clients that take nothing of theirs hold up the others' downloads only a moment, not
// until they are dropped as idle a minute later. Memes of 8 MiB: more than the kernel's socket
// buffers take of an answer on loopback.
TEST(StalledClientsTest, HoldUpOtherDownloadsOnlyAMoment) {
    TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    ServerProcess server(database.config(), {});
    ASSERT_TRUE(server.waitServing(60000));
    const QByteArray meme = loadMeme(0);
    ASSERT_EQ(LoadConnection(server.port())
                  .exchange(loadRequest("PUT", meme, bearer, loadBytes(8 * kMebibyte, 3)))
                  .first,
              200);
    // Far more than the server holds at once.
    std::vector<std::unique_ptr<StalledClient>> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<StalledClient>(server.port(), loadRequest("GET", meme, bearer)));
        ASSERT_TRUE(stalled.back()->connected());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    QElapsedTimer took;
    took.start();
    const auto [status, length] = LoadConnection(server.port()).exchange(loadRequest("GET", meme, bearer));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, 8 * kMebibyte);
    // A second's wait and the download itself, on a busy machine: far short of the idle minute.
    EXPECT_LT(took.elapsed(), 20000);
}

} // namespace
