// The real program on an X server (Xvfb and openbox), its chat typed into, against a model service
// on Python's http.server whose handler sends part of an answer framed by the close, without a
// finish reason or "[DONE]", and then resets the connection itself (a reset alone, no FIN), half a
// second or longer after the last event: the reply was cut and is not stored. The next message,
// answered the same way but with a finish reason, is.
#include "RealChat.h"
#include "support/HttpServerPeer.h"

#include <gtest/gtest.h>

using namespace wobblefen::test;

namespace {

class ChatEndingX11Test : public ::testing::TestWithParam<double> {};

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

INSTANTIATE_TEST_SUITE_P(ResetAfter, ChatEndingX11Test, ::testing::Values(0.5, 3.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param < 1 ? std::string("HalfASecond") : std::string("ThreeSeconds");
                         });

} // namespace
