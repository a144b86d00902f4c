#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslServer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;

namespace wobblefen::server {

// What the server keeps about one connection. Qt's HTTP server buffers a whole request before it
// hands it over, so the guard counts what a request has sent so far and refuses it, unread, once
// its head or the whole passes a limit; it also closes connections that stay silent too long
// (among them those whose request the parser gave up on).
class ConnectionState final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxRequestBytes = 1024 * 1024;
        int idleTimeoutMs = 60 * 1000;
        // The most body bytes the request of a complete head may send (its route's limit). A
        // request that declares more is refused as soon as its head is in, and one that sends
        // more is refused once it passes that (or maxRequestBytes, whichever is larger). With it
        // set, a body must declare its length: one sent in chunks is refused.
        std::function<qint64(const QByteArray& head)> bodyLimit;
    };
    // Room for a head's mistakes about its body (the parser ends the request where it declared).
    static constexpr qint64 kFramingBytes = 64 * 1024;
    // Below what Qt's parser allows, so a long head is answered instead of dropped.
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;

    // Called once when a request passes a limit, with the status to answer (431 for the head,
    // 413 for the whole, 411 for a body sent without its length) and the first bytes it sent
    // (its request line). The connection reads
    // nothing more for the parser.
    using RefuseHandler = std::function<void(QTcpSocket* socket, int status, const QByteArray& requestStart)>;

    static void guard(QTcpSocket* socket, Limits limits, RefuseHandler onRefuse);
    // The state of a guarded socket, or null.
    static ConnectionState* of(QTcpSocket* socket);

    // A request was read whole: counting starts again for the next one.
    void requestRead();
    // While a handler works on a request, the connection is not idle.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // Sends `response` and closes the connection once the client has had it; input is read and
    // dropped meanwhile, so closing does not reset the connection under the response.
    void respondAndClose(const QByteArray& response);

private:
    ConnectionState(QTcpSocket* socket, Limits limits, RefuseHandler onRefuse);
    void onReadyRead();
    void refuse(int status);
    void headArrived();
    void discardInput();

    QTcpSocket* m_socket;
    Limits m_limits;
    RefuseHandler m_onRefuse;
    QTimer* m_idle;
    qint64 m_pendingBytes = 0;
    // What has arrived of the head, up to the blank line that ends it.
    QByteArray m_head;
    bool m_headComplete = false;
    // The most bytes the current request may send, head included.
    qint64 m_requestLimit = 0;
    bool m_busy = false;
    bool m_refused = false;
    bool m_closing = false;
};

// A plain TCP listener whose connections are guarded.
class GuardedTcpServer final : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(ConnectionState::Limits limits, ConnectionState::RefuseHandler onRefuse,
                     QObject* parent);
    QTcpSocket* nextPendingConnection() override;

private:
    ConnectionState::Limits m_limits;
    ConnectionState::RefuseHandler m_onRefuse;
};

// The TLS form: connections reach the HTTP server once their handshake is done.
class GuardedSslServer final : public QSslServer {
    Q_OBJECT
public:
    GuardedSslServer(ConnectionState::Limits limits, ConnectionState::RefuseHandler onRefuse,
                     QObject* parent);
    QTcpSocket* nextPendingConnection() override;

private:
    ConnectionState::Limits m_limits;
    ConnectionState::RefuseHandler m_onRefuse;
};

} // namespace wobblefen::server
