// One client that costs the server work without moving a request on (TLS records that carry no
// data, requests sent ahead and never read, the same bad head again and again) beside honest
// clients, against the server binary over real sockets: the honest ones are answered soon, the
// idle timeout closes the costly connection, and SIGTERM is answered within its grace.
#include "ProcessFigures.h"
#include "RecordClient.h"
#include "TlsCertificate.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

// Named, as the unity build puts this file in one unit with others.
namespace fair_turns {

using Clock = std::chrono::steady_clock;

enum class Flood {
    // TLS 1.3 KeyUpdate messages as fast as the socket takes them, never reading.
    keyUpdatesAskingBack,
    keyUpdatesAskingNothing,
    // Requests sent ahead as fast as the socket takes them, never reading the answers.
    requestsAhead,
    // A new connection each time, with a head refused at once.
    badHeadAgain,
};

struct Row {
    const char* name;
    bool tls;
    Flood flood;
    int clients;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

constexpr int kIdleTimeoutSeconds = 3;
constexpr int kGraceSeconds = 2;

// One costly client in a thread of its own, from 127.0.0.9, until stopped or ended by the server.
class Flooder {
public:
    Flooder(quint16 port, bool tls, Flood flood) : m_thread([=, this] { run(port, tls, flood); }) {}
    ~Flooder() {
        stop = true;
        m_thread.join();
    }
    // When the server ended its connection, in ms from its start (-1: never).
    std::atomic<qint64> endedAfterMs{-1};
    std::atomic<qint64> sentBytes{0};
    std::atomic<bool> opened{false};
    std::atomic<bool> stop{false};

private:
    void run(quint16 port, bool tls, Flood flood) {
        const Clock::time_point started = Clock::now();
        const auto ended = [&] {
            endedAfterMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        };
        if (flood == Flood::badHeadAgain) {
            opened = true;
            while (!stop) {
                RecordClient client(port, "127.0.0.9", tls, 500);
                if (client.open(2000))
                    sentBytes += client.send(client.seal("GET / HTTP/1.1\nHost: 127.0.0.1\n\n")) ? 1 : 0;
            }
            return;
        }
        RecordClient client(port, "127.0.0.9", tls, 200, 4096);
        if (!client.open())
            return;
        opened = true;
        const QByteArray request = "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        while (!stop) {
            QByteArray batch;
            for (int i = 0; i < 64; ++i) {
                if (flood == Flood::requestsAhead)
                    batch += client.seal(request);
                else
                    batch += client.keyUpdate(flood == Flood::keyUpdatesAskingBack);
            }
            errno = 0;
            if (client.send(batch)) {
                sentBytes += batch.size();
                continue;
            }
            // The server takes nothing for now: its back-pressure, not its end.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            ended();
            return;
        }
    }

    std::thread m_thread;
};

class FairTurnsTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // The binary runs over SQLite either way.
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
    }
};

// A fresh connection, one request, its answer: how long that took (-1: no answer in 15 s).
qint64 honestRequest(quint16 port, bool tls) {
    QElapsedTimer clock;
    clock.start();
    RecordClient client(port, "127.0.0.2", tls);
    if (!client.open(15000))
        return -1;
    client.send(client.seal("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    client.answer(int(qMax<qint64>(1, 15000 - clock.elapsed())));
    return client.status() == 401 ? clock.elapsed() : -1;
}

TEST_P(FairTurnsTest, HonestClientsAreAnsweredSoonTheCostlyConnectionIdlesOutAndSigtermIsAnsweredInItsGrace) {
    const Row& row = GetParam();
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    if (row.tls)
        writeSelfSignedCertificate(certificate, key);
    // Every request is a sign-in check: the rate of those is left unbounded here.
    ServerBinary server(QJsonObject{{QStringLiteral("idleTimeoutSeconds"), kIdleTimeoutSeconds},
                                    {QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                    {QStringLiteral("authRequestsPerMinute"), 1000000}},
                        row.tls ? certificate : QString(), row.tls ? key : QString());
    ASSERT_NE(server.port(), 0);
    ASSERT_GE(honestRequest(server.port(), row.tls), 0);
    const qint64 residentBefore = residentOf(server.pid());

    // Honest clients every 50 ms beside the costly ones.
    qint64 slowest = 0;
    int failed = 0;
    int answered = 0;
    std::vector<std::unique_ptr<Flooder>> flood;
    for (int i = 0; i < row.clients; ++i)
        flood.push_back(std::make_unique<Flooder>(server.port(), row.tls, row.flood));
    const Clock::time_point floodStarted = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QElapsedTimer honestClock;
    honestClock.start();
    while (honestClock.elapsed() < 4000) {
        const qint64 took = honestRequest(server.port(), row.tls);
        if (took < 0)
            ++failed;
        else
            ++answered;
        slowest = qMax(slowest, took < 0 ? 15000 : took);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const qint64 residentDuring = residentOf(server.pid());
    qint64 sent = 0;
    for (const auto& flooder : flood) {
        EXPECT_TRUE(flooder->opened) << "a costly client could not start";
        sent += flooder->sentBytes;
    }

    // However much it sends, a connection that moves no request on is closed when idle (over TLS
    // its close_notify is given the idle time once more to go out).
    // (Requests sent ahead move on until the kernel holds all it takes of their answers; then it
    // is the same, only later.)
    const bool persistent =
        row.flood == Flood::keyUpdatesAskingBack || row.flood == Flood::keyUpdatesAskingNothing;
    qint64 lastEnded = -1;
    if (persistent) {
        const qint64 bound = 3 * kIdleTimeoutSeconds * 1000 + 8000;
        while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStarted).count() <
               bound) {
            bool all = true;
            for (const auto& flooder : flood)
                all = all && flooder->endedAfterMs >= 0;
            if (all)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const auto& flooder : flood) {
            EXPECT_GE(flooder->endedAfterMs, 0) << "the server never closed a costly connection";
            lastEnded = qMax<qint64>(lastEnded, flooder->endedAfterMs);
        }
    }
    flood.clear();

    // SIGTERM while a fresh flood goes on.
    for (int i = 0; i < row.clients; ++i)
        flood.push_back(std::make_unique<Flooder>(server.port(), row.tls, row.flood));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    QElapsedTimer stopClock;
    stopClock.start();
    server.signal(SIGTERM);
    const bool stopped = server.waitEnded(kGraceSeconds * 1000 + 6000);
    const qint64 stoppedIn = stopClock.elapsed();
    flood.clear();

    std::cout << "[ figures  ] " << row.name << ": " << answered << " honest requests answered, " << failed
              << " failed, the slowest in " << slowest << " ms; the costly clients sent " << sent / 1024
              << " KiB" << (persistent ? ", the last closed after " : "")
              << (persistent ? QByteArray::number(lastEnded).constData() : "") << (persistent ? " ms" : "")
              << "; resident " << residentBefore / 1024 << " -> " << residentDuring / 1024
              << " KiB; SIGTERM answered in " << stoppedIn << " ms\n";
    EXPECT_EQ(failed, 0);
    // An honest request alone takes milliseconds; held behind the costly client it took seconds.
    EXPECT_LT(slowest, 3000);
    EXPECT_TRUE(stopped) << "still running " << stoppedIn << " ms after SIGTERM, grace " << kGraceSeconds
                         << " s";
}

// The server's own records count in what a client is behind with: key updates that a client asks
// for and never takes stop its reading once the kernel holds all it will of them, rather than
// piling up in the server's memory for as long as the client goes on.
TEST(OwnRecordsTest, KeyUpdatesAClientAsksForAndNeverTakesDoNotPileUpInTheServer) {
    if (TestDatabase::usesPostgres() || !kResidentMemoryTells)
        GTEST_SKIP() << "SQLite only, and resident memory must tell";
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    writeSelfSignedCertificate(certificate, key);
    ServerBinary server(QJsonObject{{QStringLiteral("idleTimeoutSeconds"), 120}}, certificate, key);
    ASSERT_NE(server.port(), 0);
    const qint64 residentBefore = residentOf(server.pid());
    qint64 sent = 0;
    {
        // Past the few MiB of replies the kernel takes in, for long enough to show.
        const Flooder first(server.port(), true, Flood::keyUpdatesAskingBack);
        const Flooder second(server.port(), true, Flood::keyUpdatesAskingBack);
        std::this_thread::sleep_for(std::chrono::seconds(24));
        EXPECT_TRUE(first.opened && second.opened);
        EXPECT_EQ(first.endedAfterMs + second.endedAfterMs, -2);
        sent = first.sentBytes + second.sentBytes;
    }
    const qint64 grown = residentOf(server.pid()) - residentBefore;
    std::cout << "[ figures  ] two clients asking for key updates for 24 s and reading none sent "
              << sent / 1024 << " KiB; resident grew by " << grown / 1024 << " KiB\n";
    EXPECT_LT(grown, 4 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FairTurnsTest,
    ::testing::Values(Row{"TLS key updates asking for one back", true, Flood::keyUpdatesAskingBack, 2},
                      Row{"TLS key updates asking for none", true, Flood::keyUpdatesAskingNothing, 2},
                      Row{"TLS requests sent ahead and never read", true, Flood::requestsAhead, 2},
                      Row{"plain requests sent ahead and never read", false, Flood::requestsAhead, 2},
                      Row{"plain bad head again and again", false, Flood::badHeadAgain, 4},
                      Row{"TLS bad head again and again", true, Flood::badHeadAgain, 4}),
    [](const ::testing::TestParamInfo<Row>& info) {
        QByteArray name;
        for (const char c : QByteArray(info.param.name))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name.toStdString();
    });

} // namespace fair_turns
