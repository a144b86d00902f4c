#include "server/HttpConnection.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace wobblefen::server {

namespace {

// How long a refused client may go on sending before the connection is dropped.
constexpr int kLingerMs = 5000;

bool isBodyless(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A header that could end the head early is never sent.
bool isSafeHeader(const HttpHeader& header) {
    const auto safe = [](const QByteArray& text) { return !text.contains('\r') && !text.contains('\n'); };
    return !header.first.isEmpty() && safe(header.first) && safe(header.second);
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

HttpConnection::HttpConnection(QTcpSocket* socket, RequestHandler& handler, Limits limits, Lifetime lifetime,
                               QObject* parent)
    : QObject(parent), m_socket(socket), m_handler(handler), m_limits(limits),
      m_lifetime(std::move(lifetime)), m_idle(new QTimer(this)), m_deadline(new QTimer(this)) {
    m_socket->setParent(this);
    m_peer = m_socket->peerAddress();
    // What the socket holds beyond this waits in the kernel, which then holds the client back.
    m_socket->setReadBufferSize(kReadAheadBytes);
    m_idle->setSingleShot(true);
    m_idle->setInterval(m_limits.idleTimeoutMs);
    m_deadline->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, [this] {
        m_socket->abort();
        end();
    });
    connect(m_deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Also bounds a TLS handshake that stalls.
    m_idle->start();
    auto* tls = qobject_cast<QSslSocket*>(m_socket);
    if (tls && !tls->isEncrypted()) {
        connect(tls, &QSslSocket::encrypted, this, &HttpConnection::start);
        connect(tls, &QAbstractSocket::errorOccurred, this, [this] {
            if (m_state == State::starting) {
                m_socket->abort();
                end();
            }
        });
    } else {
        QMetaObject::invokeMethod(this, &HttpConnection::start, Qt::QueuedConnection);
    }
}

void HttpConnection::start() {
    if (m_state != State::starting)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        end();
        return;
    }
    if (m_refuseWhenReady) {
        refuse(*m_refuseWhenReady, std::nullopt);
        return;
    }
    m_state = State::head;
    m_idle->start();
    processInput();
}

void HttpConnection::refuseAtOnce(const ServerResponse& refusal) {
    if (m_state == State::starting)
        m_refuseWhenReady = refusal;
    else
        refuse(refusal, std::nullopt);
}

void HttpConnection::finishAndClose() {
    m_finishing = true;
    switch (m_state) {
    case State::starting:
        m_socket->abort();
        end();
        break;
    case State::head:
        if (m_input.isEmpty() && m_socket->bytesAvailable() == 0)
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
    return m_input.size() + m_body.size() + m_socket->bytesAvailable() + unsentBytes();
}

qint64 HttpConnection::unsentBytes() const {
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

qint64 HttpConnection::elapsedMs() const {
    return m_started.isValid() ? m_started.elapsed() : 0;
}

void HttpConnection::onReadyRead() {
    switch (m_state) {
    case State::head:
    case State::body:
        m_idle->start();
        processInput();
        break;
    case State::closing:
        m_socket->skip(m_socket->bytesAvailable());
        break;
    default:
        // Left in the socket until the answers are out.
        break;
    }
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
    if (m_state == State::head && !takeHead())
        return;
    if (m_state == State::body)
        takeBody();
}

bool HttpConnection::takeHead() {
    const qint64 room = kMaxRequestHeadBytes + 4 - m_input.size();
    if (room > 0 && m_socket->bytesAvailable() > 0)
        m_input += m_socket->read(room);
    // Empty lines before a request are allowed (some clients send one after a body).
    while (m_input.startsWith("\r\n"))
        m_input.remove(0, 2);
    if (m_input.isEmpty())
        return false;
    if (!m_deadline->isActive()) {
        m_started.start();
        m_deadline->start(m_limits.headTimeoutMs);
    }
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
    m_state = State::screening;
    QCoro::connect(screenHead(), this, [] {});
    return false;
}

QCoro::Task<void> HttpConnection::screenHead() {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    std::optional<ServerResponse> screened;
    try {
        auto screening = m_handler.screen(m_head);
        screened = co_await std::move(screening);
    } catch (...) {
        if (!lifetime.alive() || !self)
            co_return;
        rurezLog(QStringLiteral("request failed"), describeException(std::current_exception()));
        screened = ServerResponse::error(500, QStringLiteral("Something went wrong on the server"));
    }
    if (!lifetime.alive() || !self || m_state != State::screening)
        co_return;
    if (screened) {
        refuse(*screened, RequestLine{m_head.method, m_head.path});
        co_return;
    }
    m_deadline->stop();
    m_body.clear();
    m_state = State::body;
    if (m_head.contentLength > 0) {
        m_deadline->start(m_limits.bodyTimeoutMs);
        if (m_head.expectsContinue)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    processInput();
}

void HttpConnection::takeBody() {
    qint64 missing = m_head.contentLength - m_body.size();
    if (missing > 0 && !m_input.isEmpty()) {
        const qsizetype taken = qsizetype(qMin<qint64>(missing, m_input.size()));
        m_body += m_input.left(taken);
        m_input.remove(0, taken);
        missing -= taken;
    }
    if (missing > 0 && m_socket->bytesAvailable() > 0) {
        const QByteArray arrived = m_socket->read(missing);
        m_body += arrived;
        missing -= arrived.size();
    }
    if (missing > 0)
        return;
    m_deadline->stop();
    dispatch();
}

void HttpConnection::dispatch() {
    m_state = State::answering;
    m_idle->stop();
    m_closeAfterAnswer = m_head.closesConnection || m_finishing;
    IncomingRequest request{std::move(m_head), std::move(m_body), m_peer, QPointer<QTcpSocket>(m_socket)};
    m_head = RequestHead();
    m_body = QByteArray();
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
    const QString route = m_handler.routeName(method, path);
    if (response.stream) {
        co_await sendStream(std::move(response), method, route, chunked, headOnly, client, started);
        co_return;
    }
    if (m_socket->state() == QAbstractSocket::ConnectedState)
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
    const auto connected = [&] { return self && m_socket->state() == QAbstractSocket::ConnectedState; };
    // Without chunks (HTTP/1.0) the body's end is the connection's.
    if (!chunked)
        m_closeAfterAnswer = true;
    if (connected()) {
        QByteArray head = responseHead(response, false);
        if (chunked)
            head.insert(head.size() - 2, "Transfer-Encoding: chunked\r\n");
        m_socket->write(head);
    }
    std::optional<QString> cut;
    for (;;) {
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
        if (cut || !piece)
            break;
        if (!piece->isEmpty() && connected()) {
            if (chunked) {
                QByteArray chunk = QByteArray::number(piece->size(), 16);
                chunk += "\r\n";
                chunk += *piece;
                chunk += "\r\n";
                m_socket->write(chunk);
            } else {
                m_socket->write(*piece);
            }
        }
    }
    if (cut) {
        rurezLog(QStringLiteral("stream cut"), *cut);
        // A reset, not an orderly close: the client must not take the cut for the end.
        if (connected()) {
            m_socket->flush();
            const linger resetOnClose{1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                         sizeof resetOnClose);
            m_socket->abort();
        }
    } else if (connected() && chunked && !headOnly) {
        m_socket->write(QByteArrayLiteral("0\r\n\r\n"));
    }
    logRequest(method, route, response.status, started.elapsed(), client);
    if (self)
        finishAnswer();
}

QByteArray HttpConnection::responseHead(const ServerResponse& response, bool withLength) const {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status);
    head += "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (withLength && !isBodyless(response.status))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // Replies carry tokens and account details: no cache keeps them.
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const HttpHeader& header : response.headers) {
        if (isSafeHeader(header))
            head += header.first + ": " + header.second + "\r\n";
    }
    if (m_closeAfterAnswer)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void HttpConnection::writeResponse(const ServerResponse& response, bool headOnly) {
    m_socket->write(responseHead(response, true));
    if (!headOnly && !isBodyless(response.status) && !response.body.isEmpty())
        m_socket->write(response.body);
}

void HttpConnection::finishAnswer() {
    if (m_clientGone || m_socket->state() != QAbstractSocket::ConnectedState) {
        end();
        return;
    }
    if (m_closeAfterAnswer) {
        closeGently();
        return;
    }
    m_state = State::draining;
    m_idle->start();
    resumeIfDrained();
}

void HttpConnection::resumeIfDrained() {
    if (m_state != State::draining || unsentBytes() > kMaxUnsentBytes)
        return;
    m_state = State::head;
    m_idle->start();
    // Not from here: an answer given at once would otherwise nest the next request in this one.
    queueProcessInput();
}

void HttpConnection::onBytesWritten() {
    if (m_state == State::draining) {
        m_idle->start();
        resumeIfDrained();
    } else if (m_state == State::closing) {
        halfCloseIfFlushed();
    }
}

void HttpConnection::onDisconnected() {
    if (m_state == State::answering) {
        // The request's answer ends the connection when it comes.
        m_clientGone = true;
        return;
    }
    end();
}

void HttpConnection::onDeadline() {
    switch (m_state) {
    case State::head:
        refuseRequestStart(408, QStringLiteral("The request head took too long"));
        break;
    case State::body:
        refuse(ServerResponse::error(408, QStringLiteral("The request body took too long")),
               RequestLine{m_head.method, m_head.path});
        break;
    case State::closing:
        m_socket->abort();
        end();
        break;
    default:
        break;
    }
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
    m_deadline->stop();
    m_closeAfterAnswer = true;
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        writeResponse(refusal, request && request->method == "HEAD");
    if (request) {
        logRequest(request->method.isEmpty() ? QByteArray("-") : request->method,
                   m_handler.routeName(request->method, request->path), refusal.status, elapsedMs(),
                   m_handler.clientAddress(m_peer, m_head.headers));
    }
    closeGently();
}

void HttpConnection::closeGently() {
    m_state = State::closing;
    m_idle->stop();
    m_input.clear();
    m_body.clear();
    m_head = RequestHead();
    m_socket->skip(m_socket->bytesAvailable());
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        end();
        return;
    }
    m_deadline->start(kLingerMs);
    halfCloseIfFlushed();
}

void HttpConnection::halfCloseIfFlushed() {
    // Tells a plain TCP client at once that nothing more comes; TLS waits for the client instead.
    if (m_halfClosed || unsentBytes() > 0 || qobject_cast<QSslSocket*>(m_socket))
        return;
    m_halfClosed = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void HttpConnection::end() {
    if (m_state == State::over)
        return;
    m_state = State::over;
    m_idle->stop();
    m_deadline->stop();
    Q_EMIT closed();
    deleteLater();
}

} // namespace wobblefen::server
