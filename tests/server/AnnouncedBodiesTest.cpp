// Bodies announced large and not sent, against the server binary under an address-space limit (as a
// container or strict overcommit gives): what the server holds for them grows with what arrived,
// so it neither dies nor turns away the uploads that do come whole.
#include "ProcessFigures.h"
#include "ServerProcess.h"

#include "support/TestDatabase.h"

#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <utility>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace announced_bodies {

constexpr qint64 kMebibyte = 1024 * 1024;
// The address-space limit the server runs under, in bytes.
constexpr rlim_t kAddressSpaceLimit = rlim_t(3'000'000) * 1024;
// The server's connections spread over this many addresses, each within the per-address limit.
constexpr int kAddresses = 10;

// A blocking connection from 127.0.0.`host` to the server; -1 when none could be made.
int connectFrom(quint16 port, int host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(host));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A descriptor closed when it goes.
struct Socket {
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

bool sendAll(int fd, const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t wrote = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return true;
}

// The status of the answer that comes on `fd` (0: none within its receive timeout).
int statusOn(int fd) {
    QByteArray answer;
    char buffer[4096];
    while (!answer.contains("\r\n\r\n")) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, got);
    }
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

struct Announced {
    const char* what;
    int connections;
    qint64 bodyBytes;
    // The request head for body `index`.
    QByteArray (*head)(const QByteArray& bearer, int index, qint64 bodyBytes);
};

QByteArray laneHead(const QByteArray& bearer, int, qint64 bodyBytes) {
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
           "\r\nContent-Type: application/json\r\nX-Tarvo-Lane: main\r\nContent-Length: " +
           QByteArray::number(bodyBytes) + "\r\n\r\n";
}

QByteArray memeHead(const QByteArray& bearer, int index, qint64 bodyBytes) {
    return "PUT /v1/sync/memes/Held/" + QByteArray::number(index) +
           ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
           "\r\nContent-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
}

void PrintTo(const Announced& announced, std::ostream* out) {
    *out << announced.what;
}

class AnnouncedBodiesTest : public ::testing::TestWithParam<Announced> {};

TEST_P(AnnouncedBodiesTest, HoldLittleUnderAnAddressSpaceLimitAndWholeUploadsBesideThemPass) {
    if (!kResidentMemoryTells)
        GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
    const Announced& announced = GetParam();
    TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    // The model service is never reached: no lane body comes whole.
    const QJsonObject models{{QStringLiteral("baseUrl"), QStringLiteral("http://127.0.0.1:9/v1")},
                             {QStringLiteral("main"), QStringLiteral("up-main")}};
    ServerProcess server(database.config(), {}, {}, {{QStringLiteral("models"), models}}, [] {
        const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    ASSERT_TRUE(server.waitServing(60000)) << server.log().toStdString();
    const qint64 pid = server.process().processId();
    const qint64 start = addressSpaceOf(pid);

    // Each connection announces its body and sends one byte of it.
    std::vector<Socket> held;
    for (int i = 0; i < announced.connections; ++i) {
        const int fd = held.emplace_back(connectFrom(server.port(), 2 + i % kAddresses)).fd;
        ASSERT_GE(fd, 0) << "connection " << i;
        ASSERT_TRUE(sendAll(fd, announced.head(bearer, i, announced.bodyBytes) + "{"));
    }
    // Requests answered after them: the server has taken what the held ones sent by then.
    for (int i = 0; i < 3; ++i) {
        const Socket control(connectFrom(server.port(), 1));
        const int fd = control.fd;
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /v1/sync/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                    bearer + "\r\n\r\n"));
        ASSERT_EQ(statusOn(fd), 200) << "the server " << (server.waitEnded(0) ? "ended" : "did not answer")
                                     << "; its log:\n"
                                     << server.log().right(2000).toStdString();
    }
    const qint64 holding = addressSpaceOf(pid);
    std::cout << "[ figures  ] " << announced.what << ": address space " << start / kMebibyte
              << " MiB at the start, " << holding / kMebibyte << " with " << announced.connections
              << " bodies announced\n";
    ASSERT_FALSE(server.waitEnded(0)) << server.log().right(2000).toStdString();
    EXPECT_LT(holding - start, 512 * kMebibyte);

    // Uploads that come whole pass beside them, and so do bodies held until now once they come.
    const QByteArray meme(8 * kMebibyte, 'm');
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Socket upload(connectFrom(server.port(), 1));
        const int fd = upload.fd;
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, memeHead(bearer, 10000 + i, meme.size()) + meme));
        ASSERT_EQ(statusOn(fd), 200);
    }
    if (announced.head == memeHead) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(sendAll(held[size_t(i)].fd, QByteArray(announced.bodyBytes - 1, 'm')));
            ASSERT_EQ(statusOn(held[size_t(i)].fd), 200) << "held body " << i;
        }
    }
    EXPECT_FALSE(server.waitEnded(0)) << server.log().right(2000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LargeBodies, AnnouncedBodiesTest,
    ::testing::Values(Announced{"300 lane bodies of 20 MiB", 300, 20 * kMebibyte, laneHead},
                      Announced{"400 meme uploads of 8 MiB", 400, 8 * kMebibyte, memeHead}),
    [](const ::testing::TestParamInfo<Announced>& info) {
        return std::string(info.index == 0 ? "LaneBodies" : "MemeUploads");
    });

} // namespace announced_bodies
