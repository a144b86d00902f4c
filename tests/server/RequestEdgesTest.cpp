// What the server makes of requests at the edges of HTTP/1.1, over real sockets: the statuses of
// heads that are missing a part or hold one that never belongs there, and what a client's own text
// can do to the server's log.
#include "RawHttp.h"
#include "StorageHelpers.h"

#include "support/LogCapture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class RequestEdgesTest : public ::testing::Test {
protected:
    quint16 port() { return backend.server().port(); }

    BackendServer backend;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-edges"));
};

TEST_F(RequestEdgesTest, EachHeadGetsItsStatusPromptly) {
    const QByteArray auth = "Authorization: " + account.bearer() + "\r\n";
    struct Case {
        const char* what;
        QByteArray bytes;
        int status;
        // Empty: any reason.
        QString reason;
    };
    const QList<Case> cases{
        {"no Host", "GET /v1/auth/me HTTP/1.1\r\n" + auth + "\r\n", 400,
         QStringLiteral("The request must give Host once")},
        {"two Hosts", "GET /v1/auth/me HTTP/1.1\r\nHost: a.example\r\nHost: b.example\r\n" + auth + "\r\n",
         400, QStringLiteral("The request must give Host once")},
        {"HTTP/1.0 needs none", "GET /v1/auth/me HTTP/1.0\r\n" + auth + "\r\n", 200, QString()},
        {"one Host", "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 200, QString()},
        {"OPTIONS of a path", "OPTIONS /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, QString()},
        {"another method on *", "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
         QStringLiteral("The request target must be a path")},
        {"bare line feeds", "GET /v1/auth/me HTTP/1.1\nHost: 127.0.0.1\n\n", 400,
         QStringLiteral("A line of the request head does not end in CRLF")},
        {"a bare line feed after the request line",
         "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\nX-Other: 1\r\n", 400,
         QStringLiteral("A line of the request head does not end in CRLF")},
        {"%zz", "GET /v1/sync/memes/Cats/a%zz.png HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 400,
         QStringLiteral("The path has malformed percent-encoding")},
        {"% at the end", "GET /v1/sync/memes/Cats/a.png%4 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n",
         400, QStringLiteral("The path has malformed percent-encoding")},
        {"bytes that are not UTF-8",
         "GET /v1/sync/memes/Cats/%FF.png HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 400,
         QStringLiteral("The path is not valid UTF-8")},
        {"a fragment",
         "PUT /v1/sync/memes/Cats/a#b.png HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
             "Content-Length: 5\r\n\r\nbytes",
         400, QStringLiteral("The request target must not hold a fragment")},
        {"a fragment after the query",
         "GET /v1/sync/manifest?a=1#top HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 400,
         QStringLiteral("The request target must not hold a fragment")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(port());
        QElapsedTimer took;
        took.start();
        connection.send(c.bytes);
        // Well within the head's deadline: nothing is waited for.
        const RawConnection::Answer answer = connection.next(false, 3000);
        EXPECT_EQ(answer.status, c.status) << answer.statusLine.toStdString();
        EXPECT_LT(took.elapsed(), 3000);
        if (!c.reason.isEmpty())
            EXPECT_EQ(answer.reason(), c.reason);
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_backup_files")), 0);
}

TEST_F(RequestEdgesTest, OptionsStarTellsTheMethodsTheServerServes) {
    RawConnection connection(port());
    connection.send("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const RawConnection::Answer answer = connection.next();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Allow"), QByteArray("DELETE, GET, HEAD, POST, PUT"));
    EXPECT_EQ(answer.header("Content-Length"), QByteArray("0"));
    // The connection goes on.
    connection.send("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(connection.next().status, 401);
}

TEST_F(RequestEdgesTest, AClientsTextReachesTheLogEscapedAndCut) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int status;
        QString line;
    };
    const QList<Case> cases{
        // A forged "served" line, and an escape sequence that hides what follows on a terminal.
        {"a forged line",
         "GET\nrurez:\tserved\tPOST\t/v1/auth/exchange\t200\tin\t1\tms\tto\t203.0.113.9\n\x1b[8m / "
         "HTTP/1.1\r\n\r\n",
         400,
         QStringLiteral("rurez: served GET\\x0Arurez:\\x09served\\x09POST\\x09/v1/auth/exchange... "
                        "(no route) 400 in ")},
        {"a long method", QByteArray(5000, 'A') + " /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405,
         QString(40, u'A') + QStringLiteral("... (no route) 405 in ")},
        {"a backslash", "G\\x0AE / HTTP/1.1\r\n\r\n", 400,
         QStringLiteral("rurez: served G\\x5Cx0AE (no route) 400 in ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        RawConnection connection(port());
        connection.send(c.bytes);
        EXPECT_EQ(connection.next(false, 3000).status, c.status);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines().isEmpty(); }, 3000));
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'|').toStdString();
        const QString line = log.lines().first();
        EXPECT_TRUE(line.contains(c.line)) << line.toStdString();
        EXPECT_LT(line.size(), 160);
        for (const QChar ch : line)
            EXPECT_GE(ch.unicode(), 0x20) << line.toStdString();
    }
}

} // namespace
