#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace wobblefen::test;

namespace {

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // From the request until the reply was whole.
    qint64 elapsedMs = 0;
};

Fetched post(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-Probe", "yes");
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    Fetched out;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { out.body += reply->readAll(); });
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { out.elapsedMs = clock.elapsed(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    out.body += reply->readAll();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    return out;
}

TEST(LoopbackHttpServer, RecordsRequestsAndAnswersInEachFraming) {
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    using F = ScriptedResponse::Framing;
    for (F framing : {F::contentLength, F::chunked, F::closeDelimited}) {
        ScriptedResponse response;
        response.framing = framing;
        response.header("Content-Type", "text/plain").step("hello ").step("wide ", 40).step("world", 40);
        server.enqueue(response);
        const Fetched fetched = post(network, server.url(QStringLiteral("/v1/echo?q=1")), R"({"a":1})");
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, "hello wide world");
        EXPECT_EQ(fetched.error, QNetworkReply::NoError);
        // The steps were written their delays apart (a timer may fire a few percent early); how many
        // reads the client took them in is up to how busy it was.
        EXPECT_GE(fetched.elapsedMs, 70) << "the delayed steps came at once";
    }
    ASSERT_EQ(server.requestCount(), 3);
    const RecordedRequest first = server.requests().first();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/echo?q=1");
    EXPECT_EQ(first.header("x-probe"), QByteArray("yes"));
    EXPECT_EQ(first.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(first.body, R"({"a":1})");
    EXPECT_EQ(first.json()["a"].toInt(), 1);
    EXPECT_EQ(server.clientAborts(), 0);
}

TEST(LoopbackHttpServer, DropsAndUnscriptedRequests) {
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    ScriptedResponse chunked;
    chunked.framing = ScriptedResponse::Framing::chunked;
    chunked.drop = ScriptedResponse::Drop::reset;
    chunked.step("partial").step({}, 50);
    server.enqueue(chunked);
    ScriptedResponse closing = chunked;
    closing.framing = ScriptedResponse::Framing::closeDelimited;
    closing.drop = ScriptedResponse::Drop::close;
    server.enqueue(closing);
    server.setHandler([](const RecordedRequest& request) {
        return ScriptedResponse::withBody(418, "teapot at " + request.path);
    });

    // Qt's client usually reports the reset, but at times takes the cut-off body for complete.
    const Fetched droppedChunked = post(network, server.url(QStringLiteral("/a")), {});
    EXPECT_EQ(droppedChunked.body, "partial");
    // A close-delimited body has no end marker: the client takes the drop for the end.
    const Fetched droppedClosing = post(network, server.url(QStringLiteral("/b")), {});
    EXPECT_EQ(droppedClosing.body, "partial");
    EXPECT_EQ(droppedClosing.error, QNetworkReply::NoError);
    const Fetched handled = post(network, server.url(QStringLiteral("/c")), {});
    EXPECT_EQ(handled.status, 418);
    EXPECT_EQ(handled.body, "teapot at /c");
    EXPECT_EQ(server.clientAborts(), 0);
}

TEST(LoopbackHttpServer, NoticesWhenTheClientGivesUp) {
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    server.enqueue(ScriptedResponse::silent());
    ScriptedResponse slow;
    slow.step("first").step("never read", 5000);
    server.enqueue(slow);

    std::unique_ptr<QNetworkReply> silent(
        network.get(QNetworkRequest(server.url(QStringLiteral("/silent")))));
    ASSERT_TRUE(server.waitForRequests(1));
    silent->abort();
    EXPECT_TRUE(server.waitForClientAborts(1));

    std::unique_ptr<QNetworkReply> streaming(
        network.get(QNetworkRequest(server.url(QStringLiteral("/slow")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming->bytesAvailable() > 0; }, 5000));
    streaming->abort();
    EXPECT_TRUE(server.waitForClientAborts(2));
}

} // namespace
