// The real program on an X server (Xvfb and openbox), its chat typed into, against a model service
// on Python's http.server whose handler sends part of an answer framed by the close, without a
// finish reason or "[DONE]", and then resets the connection itself (a reset alone, no FIN), half a
// second or longer after the last event: the reply was cut and is not stored. The next message,
// answered the same way but with a finish reason, is. And the same service keeping its connection
// after a whole answer, then cutting the next one on it.
#include "RealChat.h"
#include "support/HttpServerPeer.h"

#include <gtest/gtest.h>

using namespace wobblefen::test;

namespace {

class ChatEndingX11Test : public ::testing::TestWithParam<double> {};

// Sends `text`, unlike the message before it, once the last turn is over (the field keeps a message
// while one runs).
bool sendWhenFree(RealChat& chat, const QString& text) {
    const auto taken = [&] { return chat.sent().value(chat.sent().size() - 1) == text; };
    return QTest::qWaitFor(
        [&] {
            if (taken())
                return true;
            RealChat::key(QStringLiteral("ctrl+a"));
            chat.send(text);
            return QTest::qWaitFor(taken, 500);
        },
        30000);
}

// The service on http.server in a thread of a busy process (as a checking program polling the display
// runs one), its writes and reset at random small pauses besides: each message's reply is cut by a reset
// alone half a second after its last event, under an HTTP/1.0 and an HTTP/1.1 status line, and the
// next message is answered whole. No cut reply is stored, every whole one is, each message asked once.
TEST(ChatBusyServiceX11Test, AReplyCutByAResetAloneIsNotStoredWhenTheServiceIsBusy) {
    constexpr int kRounds = 6;
    QList<HttpServerPeer::Answer> answers;
    for (int round = 0; round < kRounds; ++round) {
        const char* framing = round % 2 == 0 ? "close10" : "close";
        answers << HttpServerPeer::Answer{"nothing", "reset", 0.5, framing}
                << HttpServerPeer::Answer{"finish", "reset", 0.05, framing};
    }
    HttpServerPeer peer(false, answers, {.busy = true, .jitterSeed = 11});
    ASSERT_TRUE(peer.isRunning());
    RealChat chat;
    ASSERT_TRUE(chat.open(peer.baseURL()));
    const QString whole = QStringLiteral("The first part of an answer about the sea");
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sendWhenFree(chat, QStringLiteral("tell me about the sea %1").arg(round)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == 2 * round - 1; }, 30000))
            << "the service was not asked";
        ASSERT_TRUE(sendWhenFree(chat, QStringLiteral("and then %1").arg(round)));
        ASSERT_TRUE(chat.waitForReplies(round, 30000)) << "the whole reply was not stored";
        ASSERT_EQ(chat.replies(), QStringList(round, whole)) << "a cut reply was stored";
        EXPECT_EQ(peer.ended(), 2 * round) << "a message was asked more than once";
    }
}

TEST_P(ChatEndingX11Test, AReplyCutByAResetAloneIsNotStored) {
    const double wait = GetParam();
    HttpServerPeer peer(false,
                        {HttpServerPeer::Answer{.said = "nothing", .ending = "reset", .waitSeconds = wait},
                         HttpServerPeer::Answer{.said = "finish", .ending = "reset", .waitSeconds = wait}});
    ASSERT_TRUE(peer.isRunning());
    RealChat chat;
    ASSERT_TRUE(chat.open(peer.baseURL()));

    chat.send(QStringLiteral("tell me about the sea"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == 1; }, 30000)) << "the service was not asked";
    // The next message goes once the first turn is over (the field keeps it while one runs).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (chat.sent().size() >= 2)
                return true;
            RealChat::key(QStringLiteral("ctrl+a"));
            chat.send(QStringLiteral("and then?"));
            return QTest::qWaitFor([&] { return chat.sent().size() >= 2; }, 500);
        },
        30000))
        << "the second message was never taken";
    EXPECT_EQ(chat.replies(), QStringList()) << "the cut reply was stored";
    ASSERT_TRUE(chat.waitForReplies(1, 30000)) << "the whole reply was not stored";
    EXPECT_EQ(chat.replies(), QStringList{QStringLiteral("The first part of an answer about the sea")});
    EXPECT_EQ(peer.ended(), 2);
}

// The service keeps its connection after a whole answer in chunks and answers the next message on it
// in chunks without the last chunk, without a finish reason or "[DONE]", then resets it 50 ms after
// the last event: no cut reply is stored, however the transfer seemed to end. Eight times over (the
// history holds 30 messages), for a race that ended about one such transfer in ten in order.
TEST(ChatKeptConnectionX11Test, AChunkedReplyCutByAResetOnAKeptConnectionIsNotStored) {
    constexpr int kRounds = 8;
    QList<HttpServerPeer::Answer> answers;
    for (int round = 0; round < kRounds; ++round)
        answers << HttpServerPeer::Answer{"finish", "keep", 0, "chunked"}
                << HttpServerPeer::Answer{"nothing", "reset", 0.05, "chunked"};
    answers << HttpServerPeer::Answer{"finish", "keep", 0, "chunked"};
    HttpServerPeer peer(false, answers);
    ASSERT_TRUE(peer.isRunning());
    RealChat chat;
    ASSERT_TRUE(chat.open(peer.baseURL()));

    const QString whole = QStringLiteral("The first part of an answer about the sea");
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sendWhenFree(chat, QStringLiteral("hello %1").arg(round)))
            << "the message was never taken";
        ASSERT_TRUE(chat.waitForReplies(round, 30000)) << "the whole reply was not stored";
        ASSERT_TRUE(sendWhenFree(chat, QStringLiteral("and then %1").arg(round)))
            << "the message was never taken";
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == round; }, 30000))
            << "the service was not asked";
        EXPECT_EQ(peer.reused(), round) << "the cut answer came on a new connection";
    }
    // The last turn is over once the next message is taken.
    ASSERT_TRUE(sendWhenFree(chat, QStringLiteral("hello again")));
    ASSERT_TRUE(chat.waitForReplies(kRounds + 1, 30000));
    EXPECT_EQ(chat.replies(), QStringList(kRounds + 1, whole)) << "a cut reply was stored";
}

INSTANTIATE_TEST_SUITE_P(ResetAfter, ChatEndingX11Test, ::testing::Values(0.5, 3.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param < 1 ? std::string("HalfASecond") : std::string("ThreeSeconds");
                         });

} // namespace
