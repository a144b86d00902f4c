#include "server/http/HttpConnection.h"

#include "server/base/ResumeOnFirst.h"
#include "server/http/TlsSession.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace wobblefen::server {

namespace {

// How long a refused client may go on sending, once it has its answer, before the connection is
// dropped.
constexpr int kLingerMs = 5000;
// The most a TLS handshake may take (less when a request head must come sooner): a client that
// opens connections and never speaks holds none for long.
constexpr int kHandshakeMs = 10 * 1000;
// What a closing connection reads and drops: the rest of the body its refused request announced,
// so that a client that reads its answer only once it has sent it all gets there, and this much
// more, all within a bound. Past it nothing more is read, and the client has a moment more to read
// its answer.
constexpr qint64 kDiscardedPastBody = 1024 * 1024;
constexpr qint64 kMaxDiscardedBytes = 128 * 1024 * 1024;
constexpr int kCutLingerMs = 1000;
// For how long what the database said of a connection's token stands for its small bodies: the
// thread hand-off of asking again costs a small request more than the rest of its screening.
constexpr int kSignerKeptMs = 5000;
// TLS records read from a client in one pass of the event loop: a request's records, or a full
// record of a body, come whole; records sent a few bytes each (key updates, alerts, empty ones)
// wait for the next pass.
constexpr int kRecordsPerPass = 16;
// How much of a queued answer the socket is handed at a time.
constexpr qint64 kFeedBytes = 256 * 1024;
// What an answer's head is sent with of its body, at most: a TLS record's worth.
constexpr qsizetype kStartBytes = 16 * 1024;
// What the kernel may hold unsent of a streamed answer before the socket takes no more. Unbounded,
// it takes megabytes on loopback from a client that reads nothing, and the server would read that
// much of its answer out of the database, piece after piece beside everyone's work, before the
// client stood still. Bytes sent and not yet acknowledged do not count, so a fast reader far away
// is not held back by it.
constexpr int kStreamUnsentBytes = 128 * 1024;
// Empty lines tolerated before a request line (some clients send one after a body).
constexpr int kMaxEmptyLines = 4;
// What a body's buffer is first made for, when its announced size is more.
constexpr qint64 kFirstBodyBytes = 64 * 1024;
// How long a client is asked to wait when the server holds all the bodies it may.
constexpr int kBusyRetrySeconds = 5;

// Resumes a coroutine once the socket has handed bytes to the kernel, or the connection is over.
class SocketProgress {
public:
    SocketProgress(QTcpSocket* socket, HttpConnection* connection)
        : m_socket(socket), m_connection(connection) {}
    bool await_ready() const noexcept { return !m_socket || !m_connection; }
    void await_suspend(std::coroutine_handle<> handle) {
        resumeOnFirst(handle, [this](QObject* waiter, const auto& wake) {
            QObject::connect(m_socket.data(), &QIODevice::bytesWritten, waiter, wake);
            QObject::connect(m_socket.data(), &QAbstractSocket::disconnected, waiter, wake);
            QObject::connect(m_socket.data(), &QObject::destroyed, waiter, wake);
            QObject::connect(m_connection.data(), &HttpConnection::closed, waiter, wake);
            QObject::connect(m_connection.data(), &QObject::destroyed, waiter, wake);
        });
    }
    void await_resume() const noexcept {}

private:
    QPointer<QTcpSocket> m_socket;
    QPointer<HttpConnection> m_connection;
};

ServerResponse busyRefusal() {
    ServerResponse response =
        ServerResponse::error(503, QStringLiteral("The server is busy \u2014 try again shortly"));
    response.withHeader("Retry-After", QByteArray::number(kBusyRetrySeconds));
    return response;
}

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

// The socket is writable again only once the kernel has fewer than `bytes` of it unsent.
void boundUnsent(const QTcpSocket* socket, int bytes) {
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

// The bytes of `bytes` from `from` on, sharing their storage rather than copying it.
QByteArray tailOf(const QByteArray& bytes, qsizetype from) {
    QByteArray tail = bytes;
    tail.data_ptr().ptr += from;
    tail.data_ptr().size -= from;
    return tail;
}

// The socket's close resets the connection instead of ending it in order.
void resetOnClose(const QTcpSocket* socket) {
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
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
    : QObject(parent), m_socket(socket), m_tls(tls ? std::make_unique<TlsSession>(*tls) : nullptr),
      m_overTls(tls != nullptr), m_handler(handler), m_limits(limits), m_budget(std::move(budget)),
      m_lifetime(std::move(lifetime)), m_idle(new QTimer(this)), m_deadline(new QTimer(this)) {
    m_socket->setParent(this);
    m_peer = m_socket->peerAddress();
    // Every write is a whole answer or a whole piece of one, so none waits for the client to
    // acknowledge the one before (which a client may delay by 40 ms).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt's socket stops reading for good once its buffer, of one byte, is full; the connection reads
    // the descriptor itself from here on, and only writes through the socket.
    m_socket->setReadBufferSize(1);
    m_socket->ungetChar(0);
    m_reader = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, &HttpConnection::receive);
    // A TLS handshake is read from at once.
    m_reader->setEnabled(m_overTls);
    m_idle->setSingleShot(true);
    m_idle->setInterval(m_limits.idleTimeoutMs);
    m_deadline->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, [this] {
        // A TLS connection with nothing under way closes in order; an answer the client does not
        // take is cut.
        if (m_overTls && m_state == State::head) {
            closeGently();
            return;
        }
        letGo(m_state == State::head || pendingBytes() == 0 ? Ending::drop : Ending::reset);
        end();
    });
    connect(m_deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    m_idle->start();
    if (m_overTls)
        m_deadline->start(qMin(m_limits.headTimeoutMs, kHandshakeMs));
    else
        QMetaObject::invokeMethod(this, &HttpConnection::start, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() {
    // Gone with the server while an answer was under way: the client must not take what it has of
    // it for the whole. The socket, a child, closes right after.
    if (m_socket && m_state != State::over && (m_state == State::answering || pendingBytes() > 0))
        resetOnClose(m_socket);
}

void HttpConnection::start() {
    if (m_state != State::starting)
        return;
    if (!connectedNow()) {
        end();
        return;
    }
    m_deadline->stop();
    m_state = State::head;
    m_idle->start();
    resumeReading();
    processInput();
}

void HttpConnection::refuseAtOnce(const ServerResponse& refusal) {
    m_refusedOnArrival = true;
    // Closed right away, so that a flood of them holds no descriptors: a plain connection once
    // answered, a TLS one before any handshake, which would cost more than the refusal is worth.
    if (m_state == State::starting && m_overTls) {
        letGo(Ending::drop);
        end();
        return;
    }
    refuse(refusal, std::nullopt);
    if (m_state == State::closing) {
        if (m_socket)
            m_socket->flush();
        closeIfFlushed();
    }
}

void HttpConnection::finishAndClose() {
    m_finishing = true;
    switch (m_state) {
    case State::starting:
        letGo(Ending::drop);
        end();
        break;
    case State::head:
        if (m_input.isEmpty() && inputAvailable() == 0)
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
    return m_input.size() + m_body.size() + inputAvailable() + pendingBytes();
}

qint64 HttpConnection::pendingBytes() const {
    return unsentBytes() + (m_outgoing.size() - m_outgoingAt);
}

void HttpConnection::receive() {
    if (!m_socket)
        return;
    if (m_tls) {
        receiveTls();
        return;
    }
    const qint64 room = kReadAheadBytes - m_received.size();
    if (room <= 0) {
        m_reader->setEnabled(false);
        return;
    }
    // Read through the stack, so that an idle connection keeps no buffer.
    char buffer[16 * 1024];
    const ssize_t got = ::recv(int(m_socket->socketDescriptor()), buffer,
                               size_t(qMin<qint64>(room, sizeof buffer)), MSG_DONTWAIT);
    const int error = errno;
    if (got > 0) {
        m_received.append(buffer, got);
        if (m_received.size() >= kReadAheadBytes)
            m_reader->setEnabled(false);
        onReadyRead();
        return;
    }
    receivedNothing(got, error);
}

void HttpConnection::receiveTls() {
    // kRecordsPerPass records a pass at most: records that carry no request (key updates, alerts,
    // empty records) would otherwise keep this loop, and the server's one thread, for as long as the
    // client sends them. The notifier comes back for the rest on the next turn of the event loop.
    int recordsLeft = kRecordsPerPass;
    for (;;) {
        if (m_state == State::starting) {
            const TlsSession::Handshake handshake = m_tls->handshake();
            sendTlsOutput();
            if (handshake == TlsSession::Handshake::failed) {
                // The alert, if any, goes first.
                if (m_socket)
                    m_socket->flush();
                letGo(Ending::drop);
                end();
                return;
            }
            if (handshake == TlsSession::Handshake::done) {
                start();
                return;
            }
        } else {
            const qint64 room = kReadAheadBytes - m_received.size();
            // What the session answers by itself (a key update asked for) waits unsent like an
            // answer: past the bound nothing more is read until the client takes some of it.
            if (pendingBytes() > kMaxUnsentBytes) {
                m_reader->setEnabled(false);
                m_readingHeldForOutput = true;
                return;
            }
            if (room <= 0) {
                m_reader->setEnabled(false);
                return;
            }
            const TlsSession::Input input = m_tls->read(m_received, room);
            // Reading may have answered something of TLS's own (a key update).
            sendTlsOutput();
            if (input == TlsSession::Input::some) {
                if (m_received.size() >= kReadAheadBytes)
                    m_reader->setEnabled(false);
                onReadyRead();
                // The end of the input that came with these bytes is not waited for.
                if (m_tls && m_tls->holdsInput())
                    queueReceive();
                return;
            }
            if (input == TlsSession::Input::ended) {
                m_reader->setEnabled(false);
                onInputEnded();
                return;
            }
            if (input == TlsSession::Input::failed) {
                letGo(Ending::drop);
                onDisconnected();
                return;
            }
        }
        if (!m_socket || recordsLeft <= 0)
            return;
        // The session needs more of the client: a record at most is read at a time, so that what
        // the session holds stays within a record of what the connection may hold.
        char buffer[16 * 1024];
        const int descriptor = int(m_socket->socketDescriptor());
        ssize_t got = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        const int error = errno;
        if (got > 0) {
            // So many records a pass, the rest left in the kernel for the next.
            got = ::recv(descriptor, buffer, size_t(m_tls->recordsWithin(buffer, got, recordsLeft)),
                         MSG_DONTWAIT);
            if (got <= 0)
                return;
            m_tls->take(buffer, got);
            continue;
        }
        receivedNothing(got, error);
        return;
    }
}

void HttpConnection::receivedNothing(ssize_t got, int error) {
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
        return;
    m_reader->setEnabled(false);
    // A handshake cut short.
    if (m_tls && m_state == State::starting) {
        letGo(Ending::drop);
        end();
        return;
    }
    // The end of the client's input (over TLS without close_notify): what came whole before is
    // answered whole.
    if (got == 0) {
        onInputEnded();
        return;
    }
    // Reset by the client.
    letGo(Ending::drop);
    onDisconnected();
}

void HttpConnection::queueReceive() {
    if (m_receiveQueued)
        return;
    m_receiveQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_receiveQueued = false;
            if (m_reader && m_reader->isEnabled())
                receive();
        },
        Qt::QueuedConnection);
}

void HttpConnection::resumeReading() {
    if (!m_reader || m_readingStopped || m_inputEnded || m_state == State::over)
        return;
    m_reader->setEnabled(true);
    // What the session already holds would wait for the client's next bytes otherwise.
    if (m_tls && m_tls->holdsInput())
        queueReceive();
}

void HttpConnection::stopReading() {
    if (!m_reader)
        return;
    m_readingStopped = true;
    m_reader->setEnabled(false);
}

bool HttpConnection::connectedNow() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpConnection::letGo(Ending ending) {
    stopReading();
    if (!m_socket)
        return;
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    m_tls.reset();
    // Whatever the route waits on for this client stops.
    markClientInputEnded(socket);
    socket->disconnect(this);
    if (ending == Ending::reset)
        resetOnClose(socket);
    // Not closed here: this may run from inside Qt's own sending on the socket, and Qt may have
    // work queued for it. Deleted from the event loop, its queued work runs first or goes with it;
    // its descriptor closes then.
    socket->deleteLater();
}

void HttpConnection::onInputEnded() {
    m_inputEnded = true;
    if (m_socket)
        markClientInputEnded(m_socket);
    switch (m_state) {
    case State::head:
    case State::body:
        processInput();
        break;
    case State::closing:
        closeIfFlushed();
        break;
    default:
        // The answer under way, and those to requests already read, go out first.
        break;
    }
}

qint64 HttpConnection::inputAvailable() const {
    return m_received.size();
}

QByteArray HttpConnection::readInput(qint64 most) {
    QByteArray taken;
    if (most >= m_received.size())
        taken = std::exchange(m_received, QByteArray());
    else {
        taken = m_received.left(qsizetype(most));
        m_received.remove(0, taken.size());
    }
    resumeReading();
    return taken;
}

void HttpConnection::discardInput() {
    if (m_discarded > m_discardable)
        return;
    m_discarded += inputAvailable();
    if (m_discarded <= m_discardable) {
        dropInput();
        return;
    }
    // Enough: what more comes waits in the kernel and holds the client back until the close.
    m_received.clear();
    m_reader->setEnabled(false);
    if (m_deadline->isActive() && m_deadline->remainingTime() > kCutLingerMs)
        m_deadline->start(kCutLingerMs);
}

void HttpConnection::dropInput() {
    m_received.clear();
    resumeReading();
}

qint64 HttpConnection::unsentBytes() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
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
        discardInput();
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
    if (m_state == State::head)
        takeHead();
    if (m_state == State::body)
        takeBody();
    // Nothing more comes: what was not received whole is never answered. A request read ahead is
    // taken first, on the turn an answer given at once has queued.
    if (m_inputEnded && inputAvailable() == 0 && !m_processQueued &&
        (m_state == State::head || m_state == State::body))
        closeGently();
}

bool HttpConnection::takeHead() {
    const qint64 room = kMaxRequestHeadBytes + 4 - m_input.size();
    if (room > 0 && inputAvailable() > 0)
        m_input += readInput(room);
    if (m_input.isEmpty())
        return false;
    // The deadline runs from the first byte after the last answer, empty lines included.
    if (!m_deadline->isActive()) {
        m_started.start();
        m_deadline->start(m_limits.headTimeoutMs);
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
        std::optional<Signer> recent;
        if (m_signer && m_signerChecked.isValid() && m_signerChecked.elapsed() < kSignerKeptMs)
            recent = m_signer;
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
        m_signer = std::move(screened.checked);
        m_signerChecked.start();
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
                            m_handler.clientAddress(m_peer, m_head.headers).toString());
        if (!screened.account.isEmpty())
            clients.append(QStringLiteral("account ") + screened.account);
        m_bodyTicket = m_budget->open(clients, [self, serial] {
            if (self)
                self->evictBody(serial);
        });
    }
    m_deadline->stop();
    m_body.clear();
    m_bodyCapacity = 0;
    m_state = State::body;
    if (m_head.contentLength > 0) {
        m_deadline->start(m_limits.bodyTimeoutMs);
        if (m_head.expectsContinue && connectedNow())
            writeOut(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    processInput();
}

void HttpConnection::takeBody() {
    qint64 missing = m_head.contentLength - m_body.size();
    const qint64 ready = qMin<qint64>(missing, m_input.size() + inputAvailable());
    if (ready > 0 && !growBody(ready))
        return;
    if (missing > 0 && !m_input.isEmpty()) {
        const qsizetype taken = qsizetype(qMin<qint64>(missing, m_input.size()));
        m_body += m_input.left(taken);
        m_input.remove(0, taken);
        missing -= taken;
    }
    if (missing > 0 && inputAvailable() > 0) {
        const QByteArray arrived = readInput(missing);
        m_body += arrived;
        missing -= arrived.size();
    }
    if (missing > 0)
        return;
    m_deadline->stop();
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
    m_idle->stop();
    m_closeAfterAnswer = m_head.closesConnection || m_finishing;
    IncomingRequest request{m_head, std::move(m_body), m_peer, QPointer<QTcpSocket>(m_socket), nullptr};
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
        m_signer.reset();
    const QString route = m_handler.routeName(method, path);
    if (response.stream) {
        co_await sendStream(std::move(response), method, route, chunked, headOnly, client, started);
        co_return;
    }
    if (connectedNow())
        writeResponse(response, headOnly);
    logRequest(method, route, response.status, started.elapsed(), client);
    finishAnswer();
}

QCoro::Task<bool> HttpConnection::waitForRoom() {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    while (pendingBytes() > kMaxUnsentBytes && connectedNow()) {
        // A client that takes nothing for this long is dropped.
        if (!m_idle->isActive())
            m_idle->start();
        co_await SocketProgress(m_socket, this);
        if (!lifetime.alive() || !self || m_state == State::over)
            co_return false;
        m_idle->start();
    }
    m_idle->stop();
    co_return connectedNow();
}

QCoro::Task<void> HttpConnection::sendStream(ServerResponse response, QByteArray method, QString route,
                                             bool chunked, bool headOnly, QHostAddress client,
                                             QElapsedTimer started) {
    const Lifetime lifetime = m_lifetime;
    const QPointer<HttpConnection> self(this);
    const std::shared_ptr<StreamedBody> body = response.stream;
    const auto connected = [&] { return self && m_state != State::over && connectedNow(); };
    // A body of known length goes as it is; otherwise in chunks, or without them (HTTP/1.0) to the
    // connection's end.
    const bool sized = response.streamLength >= 0;
    chunked = chunked && !sized;
    if (!chunked && !sized)
        m_closeAfterAnswer = true;
    if (connected() && !std::exchange(m_unsentBounded, true))
        boundUnsent(m_socket, kStreamUnsentBytes);
    // A body of known length is at hand (a stored file's first piece is read before it is
    // answered), and its head waits to go out with its start; one made as it goes may be long in
    // coming, and its head goes at once.
    QByteArray head;
    if (connected()) {
        head = responseHead(response, sized ? response.streamLength : -1);
        if (chunked)
            head.insert(head.size() - 2, "Transfer-Encoding: chunked\r\n");
        if (!sized)
            sendBytes(std::exchange(head, QByteArray()));
    }
    std::optional<QString> cut;
    qint64 sent = 0;
    for (;;) {
        // The source is read only as fast as the client takes what it was sent.
        if (!headOnly && connected() && pendingBytes() > kMaxUnsentBytes) {
            const bool room = co_await waitForRoom();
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
                sendWithHead(std::exchange(head, QByteArray()), chunk);
            } else {
                sendWithHead(std::exchange(head, QByteArray()), *piece);
            }
        }
    }
    if (cut) {
        rurezLog(QStringLiteral("stream cut"), *cut);
        // A reset, not an orderly close: the client must not take the cut for the end.
        if (connected())
            letGo(Ending::reset);
    } else if (connected()) {
        sendWithHead(std::exchange(head, QByteArray()),
                     chunked && !headOnly ? QByteArrayLiteral("0\r\n\r\n") : QByteArray());
    }
    logRequest(method, route, response.status, started.elapsed(), client);
    if (self && m_state != State::over)
        finishAnswer();
}

QByteArray HttpConnection::responseHead(const ServerResponse& response, qint64 length) const {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status);
    head += "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (length >= 0 && !isBodyless(response.status))
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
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
    const bool bodyless = headOnly || isBodyless(response.status);
    sendWithHead(responseHead(response, response.body.size()), bodyless ? QByteArray() : response.body);
}

void HttpConnection::sendWithHead(QByteArray head, const QByteArray& bytes) {
    if (head.isEmpty()) {
        if (!bytes.isEmpty())
            sendBytes(bytes);
        return;
    }
    const qsizetype start = qMin(bytes.size(), qMax<qsizetype>(0, kStartBytes - head.size()));
    head.append(bytes.constData(), start);
    sendBytes(head);
    if (start < bytes.size())
        sendBytes(tailOf(bytes, start));
}

void HttpConnection::sendBytes(const QByteArray& bytes) {
    if (!connectedNow())
        return;
    // In the clear the socket keeps the bytes as they are (shared, not copied) until the kernel
    // takes them; over TLS they are sealed as the socket takes them.
    if (!m_tls || (m_outgoing.isEmpty() && unsentBytes() + bytes.size() <= kFeedBytes)) {
        writeOut(bytes);
        m_budget->giveBack().freed(bytes.size());
        return;
    }
    // Kept whole (shared, not copied) and handed over in pieces.
    if (m_outgoing.isEmpty())
        m_outgoing = bytes;
    else
        m_outgoing = m_outgoing.mid(m_outgoingAt) + bytes;
    m_outgoingAt = 0;
    feedSocket();
}

void HttpConnection::feedSocket() {
    while (m_outgoingAt < m_outgoing.size() && unsentBytes() < kFeedBytes && connectedNow()) {
        const qsizetype piece = qsizetype(qMin<qint64>(kFeedBytes, m_outgoing.size() - m_outgoingAt));
        const qsizetype at = std::exchange(m_outgoingAt, m_outgoingAt + piece);
        writeOut(m_outgoing.constData() + at, piece);
    }
    if (m_outgoingAt >= m_outgoing.size() || !connectedNow()) {
        m_budget->giveBack().freed(m_outgoing.size());
        m_outgoing = QByteArray();
        m_outgoingAt = 0;
    }
}

bool HttpConnection::writeOut(const QByteArray& bytes) {
    if (!m_socket)
        return false;
    if (!m_tls) {
        // Whole, so that the socket keeps it without a copy.
        m_socket->write(bytes);
        return true;
    }
    return writeOut(bytes.constData(), bytes.size());
}

bool HttpConnection::writeOut(const char* bytes, qsizetype size) {
    if (!m_socket)
        return false;
    if (!m_tls) {
        m_socket->write(bytes, size);
        return true;
    }
    if (!m_tls->write(bytes, size)) {
        // The session can send nothing more: the client must not take what it has for the whole.
        letGo(Ending::reset);
        onDisconnected();
        return false;
    }
    sendTlsOutput();
    return true;
}

void HttpConnection::sendTlsOutput() {
    const QByteArray output = m_tls->takeOutput();
    if (!output.isEmpty() && m_socket)
        m_socket->write(output);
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
    if (m_socket)
        markClientInputEnded(m_socket);
    if (!m_answerStarted) {
        refuse(busyRefusal(), RequestLine{m_head.method, m_head.path});
        return;
    }
    // Part of its answer is out: the client must not take what it has for the whole.
    m_clientGone = true;
    letGo(Ending::reset);
}

void HttpConnection::finishAnswer() {
    releaseBody();
    m_head = RequestHead();
    if (m_clientGone || !connectedNow()) {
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
    if (m_state != State::draining || pendingBytes() > kMaxUnsentBytes)
        return;
    m_state = State::head;
    m_idle->start();
    // Not from here: an answer given at once would otherwise nest the next request in this one.
    queueProcessInput();
}

void HttpConnection::onBytesWritten() {
    feedSocket();
    if (m_readingHeldForOutput && pendingBytes() <= kMaxUnsentBytes) {
        m_readingHeldForOutput = false;
        resumeReading();
    }
    if (m_state == State::draining) {
        m_idle->start();
        resumeIfDrained();
    } else if (m_state == State::closing) {
        closeIfFlushed();
    }
}

void HttpConnection::onDisconnected() {
    // The descriptor is gone (Qt closes it on a failed write too): nothing may watch it.
    stopReading();
    if (m_state == State::answering) {
        // The request's answer ends the connection when it comes.
        m_clientGone = true;
        return;
    }
    end();
}

void HttpConnection::onDeadline() {
    switch (m_state) {
    case State::starting:
        // The TLS handshake took too long.
        letGo(Ending::drop);
        end();
        break;
    case State::head:
        refuseRequestStart(408, QStringLiteral("The request head took too long"));
        break;
    case State::body:
        refuse(ServerResponse::error(408, QStringLiteral("The request body took too long")),
               RequestLine{m_head.method, m_head.path});
        break;
    case State::closing:
        letGo(pendingBytes() > 0 ? Ending::reset : Ending::drop);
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
    // Ended meanwhile (its write failed, say): there is no one to answer.
    if (m_state == State::over)
        return;
    m_deadline->stop();
    m_closeAfterAnswer = true;
    if (connectedNow())
        writeResponse(refusal, request && request->method == "HEAD");
    if (request) {
        logRequest(request->method.isEmpty() ? QByteArray("-") : request->method,
                   m_handler.routeName(request->method, request->path), refusal.status, elapsedMs(),
                   m_handler.clientAddress(m_peer, m_head.headers));
    }
    closeGently();
}

void HttpConnection::closeGently() {
    // A connection ends once: the ways to its end may run inside one another.
    if (m_state == State::over)
        return;
    m_state = State::closing;
    m_idle->stop();
    m_deadline->stop();
    m_discardable =
        qMin(kMaxDiscardedBytes, kDiscardedPastBody + qMax<qint64>(0, m_head.contentLength - m_body.size()));
    m_input.clear();
    m_body.clear();
    m_bodyCapacity = 0;
    m_head = RequestHead();
    releaseBody();
    discardInput();
    if (!connectedNow()) {
        end();
        return;
    }
    closeIfFlushed();
}

void HttpConnection::closeIfFlushed() {
    if (m_state != State::closing)
        return;
    if (pendingBytes() > 0) {
        // The linger starts once the kernel has the whole answer; a client that takes nothing of
        // it meanwhile is dropped when idle.
        m_idle->start();
        return;
    }
    m_idle->stop();
    // Every orderly end of a TLS connection says so, once the answers are out.
    if (m_tls && !m_tls->closeNotifySent() && connectedNow()) {
        m_tls->closeNotify();
        sendTlsOutput();
        if (pendingBytes() > 0) {
            m_idle->start();
            return;
        }
    }
    // Nothing more comes from the client, or nothing more of it matters.
    if (m_inputEnded || m_refusedOnArrival) {
        dropInput();
        end();
        return;
    }
    if (!m_deadline->isActive())
        m_deadline->start(m_discarded > m_discardable ? kCutLingerMs : kLingerMs);
    if (m_halfClosed)
        return;
    m_halfClosed = true;
    if (!m_socket) {
        end();
        return;
    }
    // Tells the client at once that nothing more comes.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void HttpConnection::end() {
    if (m_state == State::over)
        return;
    m_state = State::over;
    m_idle->stop();
    m_deadline->stop();
    releaseBody();
    if (m_reader) {
        stopReading();
        if (m_refusedOnArrival && !m_overTls && m_socket) {
            // Its descriptor goes now; what the client sent is read first, so that it is not
            // answered with a reset.
            char ignored[4096];
            for (int i = 0; i < 16 && ::recv(int(m_socket->socketDescriptor()), ignored, sizeof ignored,
                                             MSG_DONTWAIT) > 0;
                 ++i) {
            }
            letGo(Ending::drop);
        }
    }
    Q_EMIT closed();
    deleteLater();
}

} // namespace wobblefen::server
