// The server binary's requests to the services it calls (a sign-in provider, the model service)
// against a peer that sends its answer a byte a second, its head or its body: each request ends
// within its deadline however the peer sends, and closes its connection.
#include "ServerProcess.h"

#include "support/FakeOpenIDProvider.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace outbound_deadlines {

constexpr int kDeadlineSeconds = 3;
constexpr int kGraceSeconds = 3;

// A peer on 127.0.0.1 that answers every request with `pieces`, one a second, then, when `endless`,
// goes on sending a byte a second for as long as the connection lasts, else closes.
class TricklingPeer {
public:
    TricklingPeer(QByteArrayList pieces, bool endless) : m_pieces(std::move(pieces)), m_endless(endless) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                ++m_open;
                QObject::connect(socket, &QAbstractSocket::disconnected, &m_server, [this] { --m_open; });
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(timer, &QTimer::timeout, socket, [this, socket, sent] {
                    socket->readAll();
                    if (*sent < m_pieces.size())
                        socket->write(m_pieces[(*sent)++]);
                    else if (m_endless)
                        socket->write(" ");
                    else
                        socket->disconnectFromHost();
                });
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                timer->start(1000);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // Each byte of `answer` a second, endlessly.
    static QByteArrayList bytesOf(const QByteArray& answer) {
        QByteArrayList bytes;
        for (const char byte : answer)
            bytes.append(QByteArray(1, byte));
        return bytes;
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int connections() const { return m_connections; }
    // Connections the server has not closed yet.
    int open() const { return m_open; }

private:
    QByteArrayList m_pieces;
    bool m_endless;
    QTcpServer m_server;
    int m_connections = 0;
    int m_open = 0;
};

QByteArray post(const QByteArray& path, const QByteArray& headers, const QByteArray& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST(OutboundDeadlineTest, ARequestToAServiceEndsWithinItsDeadlineHoweverThePeerSends) {
    if (TestDatabase::usesPostgres())
        GTEST_SKIP() << "SQLite only";
    constexpr int kAtOnce = 5;
    const QByteArray longHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Pad: " + QByteArray(200, 'p') +
        "\r\nContent-Length: 2\r\n\r\n{}";
    const QByteArray longBody =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"keys\":[";
    // A stream that runs past the deadline, never silent for long: it is the answer as the service
    // writes it, and goes on.
    QByteArrayList stream{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"};
    for (int i = 0; i < kDeadlineSeconds + 3; ++i)
        stream.append(R"(data: {"choices":[{"index":0,"delta":{"content":"piece)" + QByteArray::number(i) +
                      R"("}}]})" + "\n\n");
    stream.append("data: [DONE]\n\n");
    const struct {
        const char* name;
        bool lane;
        QByteArrayList pieces;
        bool endless;
        int status;
    } rows[] = {
        {"a sign-in whose provider sends its keys' head a byte a second", false,
         TricklingPeer::bytesOf(longHead), true, 502},
        {"a sign-in whose provider sends its keys' body a byte a second", false,
         TricklingPeer::bytesOf(longBody), true, 502},
        {"a lane whose model service sends its head a byte a second", true, TricklingPeer::bytesOf(longHead),
         true, 504},
        {"a lane whose stream runs past the deadline, a piece a second", true, stream, false, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TricklingPeer peer(row.pieces, row.endless);
        const SystemClock clock;
        const FakeOpenIDProvider provider(clock);
        const server::ProviderConfig config = provider.config(QStringLiteral("google"));
        QTemporaryDir folder;
        server::DatabaseConfig database;
        database.engine = server::DatabaseConfig::Engine::sqlite;
        database.path = folder.filePath(QStringLiteral("server.sqlite"));
        const QByteArray bearer = signedInBearer(database);
        const QJsonObject settings{
            {QStringLiteral("providers"),
             QJsonObject{
                 {QStringLiteral("google"),
                  QJsonObject{
                      {QStringLiteral("issuer"), config.issuer},
                      {QStringLiteral("authorizationEndpoint"), config.authorizationEndpoint.toString()},
                      {QStringLiteral("tokenEndpoint"), config.tokenEndpoint.toString()},
                      {QStringLiteral("jwksUri"), peer.url(QStringLiteral("/jwks"))},
                      {QStringLiteral("clientId"), config.clientId},
                      {QStringLiteral("audiences"), QJsonArray::fromStringList(config.extraAudiences)}}}}},
            {QStringLiteral("models"),
             QJsonObject{{QStringLiteral("baseUrl"), peer.url(QStringLiteral("/v1"))},
                         {QStringLiteral("main"), QStringLiteral("up-main")},
                         {QStringLiteral("laneTimeoutSeconds"), kDeadlineSeconds}}}};
        const QJsonObject limits{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds},
                                 {QStringLiteral("providerTimeoutSeconds"), kDeadlineSeconds}};
        ServerProcess server(database, limits, {}, settings);
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();

        const QByteArray request =
            row.lane
                ? post("/v1/chat/completions", "Authorization: " + bearer + "\r\nX-Tarvo-Lane: main\r\n",
                       R"({"model":"app-main","stream":true,"messages":[{"role":"user","content":"hi"}]})")
                : post("/v1/auth/google", {},
                       R"({"idToken":")" + provider.makeIdToken({}, FakeOpenIDProvider::kNativeClientId) +
                           R"("})");
        QElapsedTimer took;
        took.start();
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        std::vector<QByteArray> answers(kAtOnce);
        std::vector<qint64> ms(kAtOnce, -1);
        for (int c = 0; c < kAtOnce; ++c) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.port());
            clients.back()->write(request);
        }
        // Before, they were still unanswered 240 s later.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                bool all = true;
                for (int c = 0; c < kAtOnce; ++c) {
                    answers[c] += clients[c]->readAll();
                    if (ms[c] < 0 && clients[c]->state() == QAbstractSocket::UnconnectedState)
                        ms[c] = took.elapsed();
                    all = all && ms[c] >= 0;
                }
                return all;
            },
            (kDeadlineSeconds + 15) * 1000));
        // The connections to the peer are let go with their requests.
        static_cast<void>(QTest::qWaitFor([&] { return peer.open() == 0; }, 5000));
        qint64 first = -1;
        qint64 last = -1;
        for (int c = 0; c < kAtOnce; ++c) {
            SCOPED_TRACE(c);
            EXPECT_TRUE(answers[c].startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(row.status))))
                << answers[c].left(200).toStdString();
            EXPECT_GE(ms[c], 0);
            first = first < 0 ? ms[c] : qMin(first, ms[c]);
            last = qMax(last, ms[c]);
        }
        std::cout << "[ figures  ] " << row.name << ": " << kAtOnce << " answered in " << first << "\u2013"
                  << last << " ms (deadline " << kDeadlineSeconds << " s), " << peer.connections()
                  << " connections to the peer, " << peer.open() << " of them left open\n";
        // Not before the deadline (a coarse timer may fire a little early).
        EXPECT_GE(first, kDeadlineSeconds * 900);
        if (row.status == 200) {
            for (const QByteArray& answer : answers) {
                EXPECT_TRUE(answer.contains(QByteArray("piece" + QByteArray::number(kDeadlineSeconds + 2))))
                    << answer.right(300).toStdString();
                EXPECT_TRUE(answer.contains("[DONE]"));
            }
        }
        EXPECT_EQ(peer.open(), 0);
        EXPECT_GT(peer.connections(), 0);
        server.signal(SIGTERM);
        EXPECT_TRUE(server.waitEnded((kGraceSeconds + 10) * 1000));
    }
}

} // namespace outbound_deadlines
