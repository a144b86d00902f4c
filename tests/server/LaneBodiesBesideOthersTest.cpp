// Large lane bodies against the server binary: reading one through is work in proportion to it, and
// it must not hold the small requests of other clients while it is done.
#include "BlockingClient.h"
#include "ServerProcess.h"

#include "support/TestDatabase.h"
#include "support/ThreadedModelPeer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace lane_bodies {

// Small requests of another client one after another on a kept connection until `stop`: the
// slowest answer's time in milliseconds (-1 when one failed).
double slowestSmallRequest(quint16 port, const QByteArray& bearer, const std::atomic<bool>& stop) {
    BlockingClient connection(port);
    const QByteArray manifest =
        "GET /v1/sync/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n\r\n";
    double slowest = 0;
    do {
        QElapsedTimer clock;
        clock.start();
        if (!connection.send(manifest) || connection.next().first != 200)
            return -1;
        slowest = std::max(slowest, double(clock.nsecsElapsed()) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (!stop.load());
    return slowest;
}

TEST(LaneBodiesBesideOthersTest, SmallRequestsOfOthersAreAnsweredWhileLargeBodiesOfEscapedKeysAreRead) {
    TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    ThreadedModelPeer::Answer answer;
    answer.body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
                  "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
                  "data: [DONE]\n\n";
    answer.framing = ThreadedModelPeer::Framing::contentLength;
    ThreadedModelPeer model(ThreadedModelPeer::Transport::plain, answer);
    const QJsonObject models{{QStringLiteral("baseUrl"), model.baseURL().toString()},
                             {QStringLiteral("main"), QStringLiteral("up-main")},
                             {QStringLiteral("requestsPerMinute"), 1000}};
    ServerProcess server(database.config(), {}, {}, {{QStringLiteral("models"), models}});
    ASSERT_TRUE(server.waitServing(60000)) << server.log().toStdString();

    // The server writes a line for each request: its log is read on here while clients work, so that
    // it never waits for room to write it.
    const auto readLogUntil = [&server](const std::function<bool()>& done) {
        while (!done()) {
            server.log();
            QTest::qWait(20);
        }
    };

    // The slowest of the small requests alone, then beside clients sending large bodies.
    std::atomic<bool> stop = false;
    double slowestAlone = 0;
    std::thread alone([&] { slowestAlone = slowestSmallRequest(server.port(), bearer, stop); });
    QElapsedTimer aloneFor;
    aloneFor.start();
    readLogUntil([&] { return aloneFor.elapsed() > 2000; });
    stop = true;
    alone.join();
    ASSERT_GE(slowestAlone, 0);

    // 20 MiB of one-letter keys, each spelt as an escape: the shape that costs a reader most for its
    // size; passed on in place, and (with a number JSON does not allow at its end) read by the parser.
    constexpr qint64 kBodyBytes = 20 * 1024 * 1024;
    const struct {
        const char* what;
        QByteArray end;
    } shapes[] = {{"in place", R"("z":0})"}, {"parsed", R"("z":0.})"}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const QByteArray member = R"("\u0061":1,)";
        QByteArray body = R"({"messages":[{"role":"user","content":"hi"}],)";
        body += member.repeated((kBodyBytes - body.size() - 8) / member.size()) + shape.end;
        const QByteArray lane =
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
            "\r\nContent-Type: application/json\r\nX-Tarvo-Lane: main\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;

        constexpr int kSenders = 2;
        constexpr int kBodiesEach = 2;
        stop = false;
        std::atomic<int> answered = 0;
        std::atomic<int> finished = 0;
        std::atomic<qint64> slowestLaneMs = 0;
        std::atomic<qint64> fastestLaneMs = std::numeric_limits<qint64>::max();
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&] {
                for (int i = 0; i < kBodiesEach; ++i) {
                    QElapsedTimer clock;
                    clock.start();
                    BlockingClient connection(server.port());
                    if (connection.send(lane) && connection.next().first == 200)
                        ++answered;
                    slowestLaneMs = std::max<qint64>(slowestLaneMs, clock.elapsed());
                    fastestLaneMs = std::min<qint64>(fastestLaneMs, clock.elapsed());
                }
                ++finished;
            });
        }
        double slowestBeside = 0;
        std::thread small([&] { slowestBeside = slowestSmallRequest(server.port(), bearer, stop); });
        readLogUntil([&] { return finished == kSenders; });
        for (std::thread& sender : senders)
            sender.join();
        stop = true;
        small.join();

        std::cout << "[ figures  ] the slowest small request: " << slowestAlone << " ms alone, "
                  << slowestBeside << " ms beside " << kSenders << " clients sending " << kBodiesEach
                  << " lane bodies of 20 MiB each, " << shape.what << " (answered after " << fastestLaneMs
                  << " to " << slowestLaneMs << " ms)\n";
        EXPECT_EQ(answered, kSenders * kBodiesEach) << server.log().right(2000).toStdString();
        ASSERT_GE(slowestBeside, 0);
        // A body read through on the event loop held every other client about as long as its lane took
        // to answer, or longer; beside bodies read elsewhere, a small request waits about as long as
        // alone, plus what a machine busy with the readers adds (which slows the lanes too).
        EXPECT_LT(slowestBeside, std::max({400.0, 10 * slowestAlone, fastestLaneMs / 2.0}));
    }
}

} // namespace lane_bodies
