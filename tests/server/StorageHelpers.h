#pragma once

#include "support/BackendServer.h"
#include "support/QtPrinters.h"
#include "support/TestBrowser.h"

#include "server/admin/AdminCommands.h"
#include "server/storage/Database.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace wobblefen::test {

// An account with a live session, made through the server's own stores.
struct TestAccount {
    QString id;
    QString token;
    QByteArray bearer() const { return "Bearer " + token.toUtf8(); }
};

inline TestAccount makeAccount(BackendServer& backend, const QString& subject) {
    TestAccount account;
    account.id = backend.accounts().signInAccount(QStringLiteral("google"), subject, std::nullopt);
    account.token = backend.sessions().createSession(account.id, qint64(3650) * 86400).token;
    return account;
}

// Runs the event loop until `done` holds or the time is out; whether it holds. The server runs on
// this thread: its events and the clients' are handled as they come, rather than in passes a sleep
// apart as QTest::qWaitFor makes them, where a client that sends one TLS record a pass takes 10 ms
// a record, and far longer on a busy machine. `tickMs`: how often `done` is looked at meanwhile,
// for what the loop does not watch (sockets of the test's own).
template <typename Done> bool runEventsUntil(Done done, int timeoutMs, int tickMs = 50) {
    QTimer tick;
    tick.start(tickMs);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// A request written byte for byte to the server on 127.0.0.1, so nothing on the way normalises
// its path; gives the status and body of the reply.
struct RawReply {
    int status = 0;
    QByteArray body;
};

inline RawReply rawRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                           const QByteArray& authorization, const QByteArray& body = QByteArray(),
                           int timeoutMs = 10000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QByteArray answer;
    RawReply reply;
    const auto whole = [&] {
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QByteArray head = answer.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        return answer.size() >= headEnd + 4 + length;
    };
    runEventsUntil(whole, timeoutMs);
    reply.status = answer.mid(9, 3).toInt();
    reply.body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return reply;
}

// Runs `wobblefen-server admin <arguments>` against the server's database, as the operator would
// from another process; gives the exit code and what it printed.
struct AdminRun {
    int code = -1;
    QString out;
    QString err;
};

inline AdminRun runAdmin(BackendServer& backend, const QStringList& arguments) {
    AdminRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    const auto db = server::Database::open(backend.database().config());
    run.code = server::runAdminCommand(arguments, *db, backend.clock(), out, err);
    out.flush();
    err.flush();
    return run;
}

inline qint64 storedRows(BackendServer& backend, const QString& table) {
    const auto db = server::Database::open(backend.database().config());
    return db->row(QStringLiteral("SELECT COUNT(*) FROM ") + table)->value(0).toLongLong();
}

inline QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A small picture in a format Qt writes ("png", "jpeg", "webp"), padded after its end to
// `size` bytes when given (readers stop at the picture's end, so it stays valid).
inline QByteArray pictureBytes(const char* format, qsizetype size = 0, QColor colour = Qt::red) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// A 1×1 GIF (Qt writes no GIF).
inline QByteArray gifBytes() {
    return QByteArray::fromHex(
        "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
}

} // namespace wobblefen::test
