#include "server/http/HttpConnection.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QTcpSocket>

#include <new>

namespace wobblefen::server {

namespace {

// For how long what the database said of a connection's token stands for its small bodies: the
// thread hand-off of asking again costs a small request more than the rest of its screening.
constexpr int kSessionAccountKeptMs = 5000;
// Empty lines tolerated before a request line (some clients send one after a body).
constexpr int kMaxEmptyLines = 4;
// What a body's buffer is first made for, when its announced size is more.
constexpr qint64 kFirstBodyBytes = 64 * 1024;
// How long a client is asked to wait when the server holds all the bodies it may.
constexpr int kBusyRetrySeconds = 5;

ServerResponse busyRefusal() {
    ServerResponse response =
        ServerResponse::error(503, QStringLiteral("The server is busy \u2014 try again shortly"));
    response.withHeader("Retry-After", QByteArray::number(kBusyRetrySeconds));
    return response;
}

// A line ended by LF alone: such a head would never end for this reader, so it is refused at
// once rather than left to its deadline.
bool hasBareLineFeed(const QByteArray& bytes, qsizetype end) {
    for (qsizetype at = bytes.indexOf('\n'); at >= 0 && at < end; at = bytes.indexOf('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r')
            return true;
    }
    return false;
}

} // namespace

void logRequest(const QByteArray& method, const QString& route, int status, qint64 milliseconds,
                const QHostAddress& client) {
    // One multi-argument arg(): the method is the client's own text, escaped so that it can neither
    // break the line nor hide the rest of it.
    rurezLog(QStringLiteral("served %1 %2 %3 in %4 ms to %5")
                 .arg(loggable(method), route, QString::number(status), QString::number(milliseconds),
                      client.toString()));
}

HttpConnection::HttpConnection(QTcpSocket* socket, const TlsContext* tls, RequestHandler& handler,
                               Limits limits, std::shared_ptr<BodyBudget> budget, Lifetime lifetime,
                               QObject* parent)
    : QObject(parent), m_handler(handler), m_limits(limits), m_budget(std::move(budget)),
      m_lifetime(std::move(lifetime)),
      m_transport(*this, *this, socket, tls, m_budget->giveBack(), m_lifetime, m_limits.idleTimeoutMs,
                  m_limits.headTimeoutMs) {
    // Over TLS the requests start once the handshake is done.
    if (!m_transport.overTls())
        QMetaObject::invokeMethod(this, &HttpConnection::start, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() {
    // Gone with the server while an answer was under way: the client must not take what it has of
    // it for the whole. The socket, a child, closes right after.
    if (m_state != State::over && (m_state == State::answering || m_transport.pendingBytes() > 0))
        m_transport.resetOnClose();
}

void HttpConnection::start() {
    if (m_state != State::starting)
        return;
    if (!m_transport.connectedNow()) {
        end();
        return;
    }
    m_transport.stopDeadline();
    m_state = State::head;
    m_transport.restartIdle();
    m_transport.resumeReading();
    processInput();
}

void HttpConnection::refuseAtOnce(const ServerResponse& refusal) {
    m_transport.ignoreInput();
    // Closed right away, so that a flood of them holds no descriptors: a plain connection once
    // answered, a TLS one before any handshake, which would cost more than the refusal is worth.
    if (m_state == State::starting && m_transport.overTls()) {
        m_transport.letGo(Ending::drop);
        end();
        return;
    }
    refuse(refusal, std::nullopt);
    if (m_state == State::closing)
        m_transport.flush();
}

void HttpConnection::finishAndClose() {
    m_finishing = true;
    switch (m_state) {
    case State::starting:
        m_transport.letGo(Ending::drop);
        end();
        break;
    case State::head:
        if (m_input.isEmpty() && m_transport.inputAvailable() == 0)
            closeGently();
        break;
    case State::draining:
        closeGently();
        break;
    default:
        // Ends with the answer under way (or already closing).
        break;
    }
}

qint64 HttpConnection::bufferedBytes() const {
    return m_input.size() + m_body.size() + m_transport.inputAvailable() + m_transport.pendingBytes();
}

void HttpConnection::handshaken() {
    start();
}

void HttpConnection::inputArrived() {
    if (m_state == State::head || m_state == State::body) {
        m_transport.restartIdle();
        processInput();
    }
    // Otherwise left in the socket until the answers are out.
}

void HttpConnection::inputEnded() {
    // The answer under way, and those to requests already read, go out first.
    if (m_state == State::head || m_state == State::body)
        processInput();
}

void HttpConnection::outputTaken() {
    if (m_state == State::draining) {
        m_transport.restartIdle();
        resumeIfDrained();
    }
}

void HttpConnection::lost() {
    if (m_state == State::answering) {
        // The request's answer ends the connection when it comes.
        m_clientGone = true;
        return;
    }
    end();
}

void HttpConnection::idlePassed() {
    // A TLS connection with nothing under way closes in order; an answer the client does not take
    // is cut.
    if (m_transport.overTls() && m_state == State::head) {
        closeGently();
        return;
    }
    m_transport.letGo(m_state == State::head || m_transport.pendingBytes() == 0 ? Ending::drop
                                                                                : Ending::reset);
    end();
}

void HttpConnection::deadlinePassed() {
    if (m_state == State::head)
        refuseRequestStart(408, QStringLiteral("The request head took too long"));
    else if (m_state == State::body)
        refuse(ServerResponse::error(408, QStringLiteral("The request body took too long")),
               RequestLine{m_head.method, m_head.path});
}

void HttpConnection::ended() {
    end();
}

qint64 HttpConnection::elapsedMs() const {
    return m_started.isValid() ? m_started.elapsed() : 0;
}

void HttpConnection::queueProcessInput() {
    if (m_processQueued)
        return;
    m_processQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_processQueued = false;
            processInput();
        },
        Qt::QueuedConnection);
}

void HttpConnection::processInput() {
    if (m_state == State::head)
        takeHead();
    if (m_state == State::body)
        takeBody();
    // Nothing more comes: what was not received whole is never answered. A request read ahead is
    // taken first, on the turn an answer given at once has queued.
    if (m_transport.inputEnded() && m_transport.inputAvailable() == 0 && !m_processQueued &&
        (m_state == State::head || m_state == State::body))
        closeGently();
}

bool HttpConnection::takeHead() {
    const qint64 room = kMaxRequestHeadBytes + 4 - m_input.size();
    if (room > 0 && m_transport.inputAvailable() > 0)
        m_input += m_transport.readInput(room);
    if (m_input.isEmpty())
        return false;
    // The deadline runs from the first byte after the last answer, empty lines included.
    if (!m_transport.deadlineRunning()) {
        m_started.start();
        m_transport.startDeadline(m_limits.headTimeoutMs);
    }
    while (m_input.startsWith("\r\n")) {
        m_input.remove(0, 2);
        if (++m_emptyLines > kMaxEmptyLines) {
            refuseRequestStart(400, QStringLiteral("Too many empty lines before the request"));
            return false;
        }
    }
    if (m_input.isEmpty())
        return false;
    const qsizetype end = m_input.indexOf("\r\n\r\n");
    if (hasBareLineFeed(m_input, end < 0 ? m_input.size() : end)) {
        refuseRequestStart(400, QStringLiteral("A line of the request head does not end in CRLF"));
        return false;
    }
    if (end < 0 || end + 4 > kMaxRequestHeadBytes) {
        if (m_input.size() > kMaxRequestHeadBytes)
            refuseRequestStart(431, QStringLiteral("The request head is too large"));
        return false;
    }
    const QByteArray headBytes = m_input.left(end + 4);
    m_input.remove(0, end + 4);
    auto parsed = parseRequestHead(headBytes);
    if (const auto* refusal = std::get_if<HeadRefusal>(&parsed)) {
        m_input = headBytes;
        refuseRequestStart(refusal->status, refusal->reason);
        return false;
    }
    m_head = std::move(std::get<RequestHead>(parsed));
    m_emptyLines = 0;
    m_state = State::screening;
    QCoro::connect(screenHead(), this, [] {});
    return false;
}

QCoro::Task<void> HttpConnection::screenHead() {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    Screening screened;
    try {
        std::optional<SessionAccount> recent;
        if (m_sessionAccount && m_sessionAccountChecked.isValid() &&
            m_sessionAccountChecked.elapsed() < kSessionAccountKeptMs)
            recent = m_sessionAccount;
        auto screening = m_handler.screen(m_head, std::move(recent));
        screened = co_await std::move(screening);
    } catch (...) {
        if (!lifetime.alive() || !self)
            co_return;
        rurezLog(QStringLiteral("request failed"), describeException(std::current_exception()));
        screened.refusal = ServerResponse::error(500, QStringLiteral("Something went wrong on the server"));
    }
    if (!lifetime.alive() || !self || m_state != State::screening)
        co_return;
    if (screened.checked) {
        m_sessionAccount = std::move(screened.checked);
        m_sessionAccountChecked.start();
    }
    if (screened.refusal) {
        refuse(*screened.refusal, RequestLine{m_head.method, m_head.path});
        co_return;
    }
    const quint64 serial = ++m_requestSerial;
    if (m_head.contentLength > 0) {
        // A body the budget could never hold; any other is charged as it arrives.
        if (m_head.contentLength > m_budget->limit) {
            refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
            co_return;
        }
        QStringList clients(QStringLiteral("address ") +
                            m_handler.clientAddress(m_transport.peer(), m_head.headers).toString());
        if (!screened.account.isEmpty())
            clients.append(QStringLiteral("account ") + screened.account);
        m_bodyTicket = m_budget->open(clients, [self, serial] {
            if (self)
                self->evictBody(serial);
        });
    }
    m_transport.stopDeadline();
    m_body.clear();
    m_bodyCapacity = 0;
    m_state = State::body;
    if (m_head.contentLength > 0) {
        m_transport.startDeadline(m_limits.bodyTimeoutMs);
        if (m_head.expectsContinue && m_transport.connectedNow())
            m_transport.writeOut(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    processInput();
}

void HttpConnection::takeBody() {
    qint64 missing = m_head.contentLength - m_body.size();
    const qint64 ready = qMin<qint64>(missing, m_input.size() + m_transport.inputAvailable());
    if (ready > 0 && !growBody(ready))
        return;
    if (missing > 0 && !m_input.isEmpty()) {
        const qsizetype taken = qsizetype(qMin<qint64>(missing, m_input.size()));
        m_body += m_input.left(taken);
        m_input.remove(0, taken);
        missing -= taken;
    }
    if (missing > 0 && m_transport.inputAvailable() > 0) {
        const QByteArray arrived = m_transport.readInput(missing);
        m_body += arrived;
        missing -= arrived.size();
    }
    if (missing > 0)
        return;
    m_transport.stopDeadline();
    dispatch();
}

bool HttpConnection::growBody(qint64 more) {
    const qint64 needed = m_body.size() + more;
    if (needed <= m_bodyCapacity)
        return true;
    // The buffer grows with what arrived, never past the announced size: a body announced and not
    // sent holds little. Doubling copies each byte about once more in all. Once a doubling comes
    // near the announced size it goes there at once (a 20 MiB body grows 8 -> 20 MiB, not
    // 8 -> 16 -> 20): one large buffer fewer left behind in the heap while bodies arrive side by
    // side, and what is held stays under three times what arrived.
    qint64 capacity = qMax(needed, qMax(kFirstBodyBytes, 2 * m_bodyCapacity));
    if (3 * capacity >= 2 * m_head.contentLength)
        capacity = m_head.contentLength;
    capacity = qMin(m_head.contentLength, capacity);
    if (!m_budget->charge(m_bodyTicket, capacity - m_bodyCapacity)) {
        refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
        return false;
    }
    m_bodyCapacity = capacity;
    try {
        m_body.reserve(qsizetype(capacity));
    } catch (const std::bad_alloc&) {
        // The system has no memory for it now: this request fails, the server goes on.
        rurezLog(QStringLiteral("cannot hold a request body"), QStringLiteral("out of memory"));
        refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
        return false;
    }
    return true;
}

void HttpConnection::dispatch() {
    m_state = State::answering;
    m_answerStarted = false;
    m_transport.stopIdle();
    m_closeAfterAnswer = m_head.closesConnection || m_finishing;
    IncomingRequest request{m_head, std::move(m_body), m_transport.peer(),
                            QPointer<QTcpSocket>(m_transport.socket()), nullptr};
    // The body is the route's now, and charged for as long as it holds it.
    if (m_bodyTicket != 0) {
        m_budget->settle(m_bodyTicket);
        request.bodyCharge = std::make_shared<BodyCharge>(m_budget, std::exchange(m_bodyTicket, 0));
    }
    // The head stays for a refusal meanwhile to name; its body is the route's.
    m_head.contentLength = 0;
    m_body = QByteArray();
    m_bodyCapacity = 0;
    QCoro::connect(serve(std::move(request)), this, [] {});
}

QCoro::Task<void> HttpConnection::serve(IncomingRequest request) {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    const QByteArray method = request.head.method;
    const QByteArray path = request.head.path;
    const bool headOnly = method == "HEAD";
    const bool chunked = request.head.minorVersion >= 1;
    const QElapsedTimer started = m_started;
    const QHostAddress client = m_handler.clientAddress(request.peer, request.head.headers);
    ServerResponse response = co_await m_handler.answer(std::move(request));
    if (!lifetime.alive() || !self)
        co_return;
    // Refused meanwhile to make room for another's body: its client has had its answer.
    if (m_state != State::answering) {
        if (response.stream)
            response.stream->cancel();
        co_return;
    }
    m_answerStarted = true;
    // The token is no session now: the next body under it waits for the database's word again.
    if (response.status == 401)
        m_sessionAccount.reset();
    const QString route = m_handler.routeName(method, path);
    if (response.stream) {
        co_await sendStream(std::move(response), method, route, chunked, headOnly, client, started);
        co_return;
    }
    if (m_transport.connectedNow())
        writeResponse(response, headOnly);
    logRequest(method, route, response.status, started.elapsed(), client);
    finishAnswer();
}

QCoro::Task<void> HttpConnection::sendStream(ServerResponse response, QByteArray method, QString route,
                                             bool chunked, bool headOnly, QHostAddress client,
                                             QElapsedTimer started) {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    const std::shared_ptr<StreamedBody> body = response.stream;
    const auto connected = [&] { return self && m_state != State::over && m_transport.connectedNow(); };
    // A body of known length goes as it is; otherwise in chunks, or without them (HTTP/1.0) to the
    // connection's end.
    const bool sized = response.streamLength >= 0;
    chunked = chunked && !sized;
    if (!chunked && !sized)
        m_closeAfterAnswer = true;
    if (connected())
        m_transport.boundUnsent();
    // A body of known length is at hand (a stored file's first piece is read before it is
    // answered), and its head waits to go out with its start; one made as it goes may be long in
    // coming, and its head goes at once.
    QByteArray head;
    if (connected()) {
        head = responseHead(response, sized ? response.streamLength : -1, m_closeAfterAnswer);
        if (chunked)
            head.insert(head.size() - 2, "Transfer-Encoding: chunked\r\n");
        if (!sized)
            m_transport.sendBytes(std::exchange(head, QByteArray()));
    }
    std::optional<QString> cut;
    qint64 sent = 0;
    for (;;) {
        // The source is read only as fast as the client takes what it was sent.
        if (!headOnly && connected() && m_transport.pendingBytes() > HttpTransport::kMaxUnsentBytes) {
            const bool room = co_await m_transport.waitForRoom();
            if (!lifetime.alive())
                co_return;
            if (!room && self)
                m_clientGone = true;
        }
        if (headOnly || !connected()) {
            body->cancel();
            break;
        }
        std::optional<QByteArray> piece;
        try {
            piece = co_await body->next();
        } catch (...) {
            cut = describeException(std::current_exception());
        }
        if (!lifetime.alive())
            co_return;
        if (!cut && !piece && sized && sent != response.streamLength)
            cut = QStringLiteral("the body ended after %1 of %2 bytes").arg(sent).arg(response.streamLength);
        if (cut || !piece)
            break;
        if (!piece->isEmpty() && connected()) {
            sent += piece->size();
            if (chunked) {
                QByteArray chunk = QByteArray::number(piece->size(), 16);
                chunk += "\r\n";
                chunk += *piece;
                chunk += "\r\n";
                m_transport.sendWithHead(std::exchange(head, QByteArray()), chunk);
            } else {
                m_transport.sendWithHead(std::exchange(head, QByteArray()), *piece);
            }
        }
    }
    if (cut) {
        rurezLog(QStringLiteral("stream cut"), *cut);
        // A reset, not an orderly close: the client must not take the cut for the end.
        if (connected())
            m_transport.letGo(Ending::reset);
    } else if (connected()) {
        m_transport.sendWithHead(std::exchange(head, QByteArray()),
                                 chunked && !headOnly ? QByteArrayLiteral("0\r\n\r\n") : QByteArray());
    }
    logRequest(method, route, response.status, started.elapsed(), client);
    if (self && m_state != State::over)
        finishAnswer();
}

void HttpConnection::writeResponse(const ServerResponse& response, bool headOnly) {
    const bool bodyless = headOnly || isBodyless(response.status);
    m_transport.sendWithHead(responseHead(response, response.body.size(), m_closeAfterAnswer),
                             bodyless ? QByteArray() : response.body);
}

void HttpConnection::releaseBody() {
    m_budget->close(std::exchange(m_bodyTicket, 0));
}

void HttpConnection::evictBody(quint64 serial) {
    if (serial != m_requestSerial)
        return;
    m_bodyTicket = 0;
    if (m_state == State::body) {
        refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
        return;
    }
    if (m_state != State::answering)
        return;
    // Nobody waits for the answer any more: whatever the route waits on stops.
    m_transport.markInputEnded();
    if (!m_answerStarted) {
        refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
        return;
    }
    // Part of its answer is out: the client must not take what it has for the whole.
    m_clientGone = true;
    m_transport.letGo(Ending::reset);
}

void HttpConnection::finishAnswer() {
    releaseBody();
    m_head = RequestHead();
    if (m_clientGone || !m_transport.connectedNow()) {
        end();
        return;
    }
    if (m_closeAfterAnswer) {
        closeGently();
        return;
    }
    m_state = State::draining;
    m_transport.restartIdle();
    resumeIfDrained();
}

void HttpConnection::resumeIfDrained() {
    if (m_state != State::draining || m_transport.pendingBytes() > HttpTransport::kMaxUnsentBytes)
        return;
    m_state = State::head;
    m_transport.restartIdle();
    // Not from here: an answer given at once would otherwise nest the next request in this one.
    queueProcessInput();
}

void HttpConnection::refuseRequestStart(int status, const QString& reason) {
    // The request line, as far as it came, names the route for the log.
    const QList<QByteArray> words = m_input.left(m_input.indexOf("\r\n")).split(' ');
    QByteArray path = words.value(1);
    path.truncate(path.indexOf('?') >= 0 ? path.indexOf('?') : path.size());
    refuse(ServerResponse::error(status, reason),
           RequestLine{words.size() > 1 ? words[0] : QByteArray(), path});
}

void HttpConnection::refuse(const ServerResponse& refusal, const std::optional<RequestLine>& request) {
    // Ended meanwhile (its write failed, say): there is no one to answer.
    if (m_state == State::over)
        return;
    m_transport.stopDeadline();
    m_closeAfterAnswer = true;
    if (m_transport.connectedNow())
        writeResponse(refusal, request && request->method == "HEAD");
    if (request) {
        logRequest(request->method.isEmpty() ? QByteArray("-") : request->method,
                   m_handler.routeName(request->method, request->path), refusal.status, elapsedMs(),
                   m_handler.clientAddress(m_transport.peer(), m_head.headers));
    }
    closeGently();
}

void HttpConnection::closeGently() {
    // A connection ends once: the ways to its end may run inside one another.
    if (m_state == State::over)
        return;
    m_state = State::closing;
    const qint64 unreadBody = m_head.contentLength - m_body.size();
    m_input.clear();
    m_body.clear();
    m_bodyCapacity = 0;
    m_head = RequestHead();
    releaseBody();
    m_transport.close(unreadBody);
}

void HttpConnection::end() {
    if (m_state == State::over)
        return;
    m_state = State::over;
    releaseBody();
    m_transport.end();
    Q_EMIT closed();
    deleteLater();
}

} // namespace wobblefen::server
