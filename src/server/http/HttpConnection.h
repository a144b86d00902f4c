#pragma once

#include "server/base/Lifetime.h"
#include "server/http/BodyBudget.h"
#include "server/http/HttpMessage.h"
#include "server/http/HttpTransport.h"
#include "server/http/RequestHead.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>

class QTcpSocket;

namespace wobblefen::server {

class TlsContext;

// A request read whole from a connection.
struct IncomingRequest {
    RequestHead head;
    QByteArray body;
    // The connection's peer (the proxy's address when one is in front).
    QHostAddress peer;
    // Null once the client has gone.
    QPointer<QTcpSocket> connection;
    // The body's charge to the server's body budget, given back once nothing holds it.
    std::shared_ptr<BodyCharge> bodyCharge;
};

// A bearer token the database said is a session's, and the account of that session.
struct SessionAccount {
    QString token;
    QString accountID;
};

// What the server makes of a request's head.
struct Screening {
    // Sent and the connection closed without reading the body.
    std::optional<ServerResponse> refusal;
    // The account whose body it is, when the route serves signed-in accounts only.
    QString account;
    // Set when the database was asked whose the token is, and it is a session's.
    std::optional<SessionAccount> checked;
};

// What a connection asks of the server behind it.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // A head whose framing is sound has arrived, and nothing of its body has been read. Nothing
    // more is read while the server screens (whose account it is may ask the database). `recent`:
    // what the database said of this connection's token a moment ago, if it said it was a session.
    virtual QCoro::Task<Screening> screen(RequestHead head, std::optional<SessionAccount> recent) = 0;
    // The answer to a whole request; never throws.
    virtual QCoro::Task<ServerResponse> answer(IncomingRequest request) = 0;
    // The route a request names, for the log ("/v1/sync/<name>").
    virtual QString routeName(const QByteArray& method, const QByteArray& path) const = 0;
    // The client, for the log: the peer, or what a trusted proxy in front says it forwarded.
    virtual QHostAddress clientAddress(const QHostAddress& peer, const QList<HttpHeader>& headers) const = 0;
};

// One client connection speaking HTTP/1.1: the cycle of its requests over its transport. It reads
// one request at a time: the head within one deadline, then, once the server has screened the head,
// the body within another. While a request is answered nothing more is read, nor while more than a
// little of the answers is unsent, so a client that sends requests ahead gets its answers in order
// and the server holds only so much of them (what the client sends meanwhile waits in its own and
// the kernel's buffers). An answer is handed to the socket a little at a time as the client takes
// it, and a streamed one is read from its source only as fast. A request whose framing is in doubt
// is refused and the connection closed. When the client ends its input (a half-close, or over TLS
// its close_notify, or both), the requests that came whole before are answered whole and the
// connection then closed. Over TLS every close in order sends close_notify; an answer cut short
// ends with a reset instead.
class HttpConnection final : public QObject, private HttpTransport::Events {
    Q_OBJECT
public:
    struct Limits {
        // No request under way and nothing moving for this long: the connection is closed.
        int idleTimeoutMs = 60 * 1000;
        // A head must arrive whole this soon after its first byte, a body this soon after its head.
        int headTimeoutMs = 20 * 1000;
        int bodyTimeoutMs = 300 * 1000;
    };

    // Takes over the connected socket; with `tls`, the connection speaks TLS and its handshake
    // starts at once (a deadline bounds it). Bodies are held within `budget`, charged as they arrive
    // and for as long as the route answering them holds them.
    HttpConnection(QTcpSocket* socket, const TlsContext* tls, RequestHandler& handler, Limits limits,
                   std::shared_ptr<BodyBudget> budget, Lifetime lifetime, QObject* parent);
    ~HttpConnection() override;

    // Answers at once, before any request, and closes: for a connection past a limit. A TLS one
    // whose handshake has not started is closed without an answer.
    void refuseAtOnce(const ServerResponse& refusal);
    // What the connection holds of requests and of answers not yet sent, in bytes.
    qint64 bufferedBytes() const;
    // The server is stopping: a request under way (its head or body arriving, or its answer) is
    // finished and answered, then the connection closes; an idle connection closes now.
    void finishAndClose();

Q_SIGNALS:
    // The connection is over; it deletes itself right after.
    void closed();

private:
    enum class State { starting, head, screening, body, answering, draining, closing, over };
    using Ending = HttpTransport::Ending;

    void start();
    // What the transport tells.
    void handshaken() override;
    void inputArrived() override;
    void inputEnded() override;
    void outputTaken() override;
    void lost() override;
    void idlePassed() override;
    void deadlinePassed() override;
    void ended() override;

    void processInput();
    void queueProcessInput();
    // False while the head is incomplete or was refused.
    bool takeHead();
    // Has the server screen the head just taken, then reads its body or refuses it.
    QCoro::Task<void> screenHead();
    void takeBody();
    // Makes the body's buffer hold `more` bytes past those it has, charging the budget for what it
    // grows by; false when the request was refused instead.
    bool growBody(qint64 more);
    void dispatch();
    QCoro::Task<void> serve(IncomingRequest request);
    QCoro::Task<void> sendStream(ServerResponse response, QByteArray method, QString route, bool chunked,
                                 bool headOnly, QHostAddress client, QElapsedTimer started);
    void writeResponse(const ServerResponse& response, bool headOnly);
    void releaseBody();
    // The body of request `serial`, being read or held while its answer is awaited, is refused to
    // make room for another's.
    void evictBody(quint64 serial);
    // After an answer: the next request, a wait for the answers to drain, or the end.
    void finishAnswer();
    void resumeIfDrained();
    // What the log names of a refused request: its method and path as far as they came.
    struct RequestLine {
        QByteArray method;
        QByteArray path;
    };
    // Answers a request that is not read on, and closes; a refusal before any request is not logged.
    void refuse(const ServerResponse& refusal, const std::optional<RequestLine>& request);
    void refuseRequestStart(int status, const QString& reason);
    // Hands the connection to its transport to close once the client has had everything.
    void closeGently();
    void end();
    qint64 elapsedMs() const;

    RequestHandler& m_handler;
    const Limits m_limits;
    const std::shared_ptr<BodyBudget> m_budget;
    const Lifetime m_lifetime;
    HttpTransport m_transport;
    // The body this connection holds of the budget while it arrives (0: none).
    quint64 m_bodyTicket = 0;
    // Counts the requests, so that a refusal of a body reaches only its own request.
    quint64 m_requestSerial = 0;
    // Something of the answer under way has been sent.
    bool m_answerStarted = false;
    // Empty lines before the request now being read.
    int m_emptyLines = 0;
    // Whose this connection's token was when the database was last asked, and since when.
    std::optional<SessionAccount> m_sessionAccount;
    QElapsedTimer m_sessionAccountChecked;
    State m_state = State::starting;
    // Read but not yet taken: the start of a head, or what followed a body.
    QByteArray m_input;
    RequestHead m_head;
    QByteArray m_body;
    // What the body's buffer was made for, all of it charged to the budget.
    qint64 m_bodyCapacity = 0;
    bool m_closeAfterAnswer = false;
    bool m_clientGone = false;
    bool m_processQueued = false;
    bool m_finishing = false;
    QElapsedTimer m_started;
};

// One line per request: method, route, status, time and the client's address. Never the query,
// headers or body.
void logRequest(const QByteArray& method, const QString& route, int status, qint64 milliseconds,
                const QHostAddress& client);

} // namespace wobblefen::server
