#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace wobblefen::test {

// One header line, the name as it was sent.
using HttpHeader = std::pair<QByteArray, QByteArray>;

// One request as the server read it off the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray path; // the request target, query included
    QList<HttpHeader> headers;
    QByteArray body;

    // The first header of that name (compared case-insensitively), or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // Every header name, lower-cased, in the order sent.
    QList<QByteArray> headerNames() const;
    // The body parsed as JSON; undefined when it is not JSON.
    QJsonValue json() const;
};

// What the server answers to one request.
struct ScriptedResponse {
    // How the end of the body is announced: a Content-Length, chunked transfer encoding, or
    // closing the connection.
    enum class Framing { contentLength, chunked, closeDelimited };

    // One piece of the body, written after waiting `delayMs` from the previous piece; pieces
    // with a delay reach a client that is not too busy in separate network reads.
    struct Step {
        QByteArray bytes;
        int delayMs = 0;
        // The bytes are written this many times over, each copy once the client has taken most of
        // the one before: a body of any length costs the server one copy.
        qint64 repeat = 1;
        // After its delay, the piece waits until this holds (asked every 10 ms): for a piece that
        // must come after something the client does.
        std::function<bool()> until = {};
    };

    int status = 200;
    QList<HttpHeader> headers;
    QList<Step> steps;
    Framing framing = Framing::contentLength;
    // Waits this long before the status line.
    int headerDelayMs = 0;
    // How the connection ends instead of the body's proper end (no final chunk; one byte fewer
    // than the Content-Length announced). `close` closes it in order, which a close-delimited
    // body cannot tell from its end, and which Qt's client at times takes for the end of a
    // chunked body too; `reset` resets it, which the client always sees as a failure (give the
    // last step a delay so the bytes before it are read first).
    enum class Drop { none, close, reset };
    Drop drop = Drop::none;
    // Reads the request and never answers; the connection stays open until the client goes.
    bool neverAnswer = false;

    ScriptedResponse& header(QByteArray name, QByteArray value);
    ScriptedResponse& step(QByteArray bytes, int delayMs = 0);
    ScriptedResponse& repeatedStep(QByteArray bytes, qint64 times);

    static ScriptedResponse withBody(int status, QByteArray body, QByteArray contentType = "text/plain");
    static ScriptedResponse withJson(int status, const QJsonValue& body);
    static ScriptedResponse silent();
};

// An HTTP/1.1 server on 127.0.0.1 with a free port, answering with scripted responses. It runs
// on the thread that created it (the tests' GUI thread); Qt's HTTP client works on its own
// thread, so a test can wait for the server with the event loop running.
class LoopbackHttpServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QString& path = QString()) const;

    // Requests are answered from the queue in arrival order, then by the handler; with neither,
    // with 404.
    void enqueue(ScriptedResponse response);
    void setHandler(Handler handler);
    // Answers, in place of the handler, whenever the handler calls `answer` (at most once): for an
    // answer that must wait for events, such as a request of its own.
    using LaterHandler =
        std::function<void(const RecordedRequest&, std::function<void(ScriptedResponse)> answer)>;
    void setLaterHandler(LaterHandler handler);

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // Connections the client closed while a request on them was still unanswered or its
    // response was still being written.
    int clientAborts() const { return m_clientAborts; }
    // Connections accepted so far.
    int connectionCount() const { return m_connectionCount; }

    // Runs the event loop until the condition holds; false when `timeoutMs` passed first.
    bool waitForRequests(int count, int timeoutMs = 5000);
    bool waitForClientAborts(int count, int timeoutMs = 5000);

    // Closes every open connection at once (the clients see the server go).
    void closeAllConnections();

Q_SIGNALS:
    void requestReceived(const wobblefen::test::RecordedRequest& request);
    void clientAborted();

private:
    class Connection;
    friend class Connection;

    void accept();
    ScriptedResponse responseFor(const RecordedRequest& request);
    void noteClientAbort();

    QTcpServer m_server;
    std::deque<ScriptedResponse> m_queue;
    Handler m_handler;
    LaterHandler m_laterHandler;
    QList<RecordedRequest> m_requests;
    QList<QPointer<Connection>> m_connections;
    int m_clientAborts = 0;
    int m_connectionCount = 0;
};

} // namespace wobblefen::test
