// A model service that floods one line while the window is busy elsewhere, over every transport Qt
// may pick (HTTP/1.1 plain and over TLS, and TLS offering HTTP/2): the reply is stopped at the line
// limit having cost a few MiB, not the flood's size, for the stream the chat reads and for the
// completions the other features await.
#include "llm/OpenAICompatibleProvider.h"

#include "support/ProcessMemory.h"
#include "support/RunTask.h"
#include "support/ScriptedModelPeer.h"
#include "support/TrustedCertificate.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

using Transport = ScriptedModelPeer::Transport;

const char* nameOf(Transport transport) {
    switch (transport) {
    case Transport::plain:
        return "HTTP/1.1";
    case Transport::tls:
        return "HTTP/1.1 over TLS";
    case Transport::tlsOfferingH2:
        return "TLS offering h2";
    }
    return "";
}

TEST(ReadAheadBoundTest, AFloodWhileTheWindowIsBusyCostsAFewMiBOnEveryTransport) {
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trusted(peer.certificatePath());

    int cases = 0;
    for (const Transport transport : {Transport::plain, Transport::tls, Transport::tlsOfferingH2}) {
        for (const bool awaited : {false, true}) {
            SCOPED_TRACE(testing::Message() << nameOf(transport) << (awaited ? ", awaited" : ", streamed"));
            const QString id = QStringLiteral("c%1").arg(++cases);
            ASSERT_TRUE(peer.script(
                id, {ScriptedModelPeer::Answer{.body = R"(data: {"choices":[{"delta":{"content":")",
                                               .flood = 1024 * kMiB,
                                               .pieces = 2,
                                               .pauseMs = 1000}}));
            QNetworkAccessManager network;
            OpenAICompatibleProvider provider(LLMConfiguration{.baseURL = peer.baseURL(transport, id),
                                                               .modelID = QStringLiteral("m"),
                                                               .apiKey = QStringLiteral("sk-test")},
                                              &network);
            ASSERT_TRUE(resetPeakResident());
            const qint64 before = processMemoryBytes("VmRSS:");
            const QList<LLMMessage> messages{LLMMessage{LLMMessage::Role::user, QStringLiteral("hi")}};
            EventStream<LLMStreamEvent> stream =
                provider.streamChat(messages, 100, 0.5, LLMResponseFormat::text());
            std::optional<QCoro::Task<LLMCompletion>> completion;
            if (awaited)
                completion = LLMProvider::drain(stream);
            // The request goes out; the flood begins a second after it comes in, while the window is
            // busy for a while.
            QTest::qWait(500);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            QString failure;
            try {
                if (completion) {
                    runTask(std::move(*completion));
                } else {
                    while (runTask(stream.next())) {
                    }
                }
            } catch (const Error& error) {
                failure = error.description();
            }
            const qint64 growth = processMemoryBytes("VmHWM:") - before;
            EXPECT_LT(growth, 48 * kMiB) << "peak growth " << growth / kMiB << " MiB";
            EXPECT_EQ(
                failure,
                QStringLiteral("The model service sent a line longer than 4 MiB; the reply was stopped."));
        }
    }
}

} // namespace
