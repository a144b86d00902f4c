#include "server/http/HttpTransport.h"

#include "server/heap/HeapGiveBack.h"
#include "server/http/HttpMessage.h"
#include "server/http/TlsSession.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

// Resumes the coroutine waiting in `waiter`, if any, once.
void wakeWaiter(const std::shared_ptr<std::coroutine_handle<>>& waiter) {
    if (const std::coroutine_handle<> handle = std::exchange(*waiter, nullptr))
        handle.resume();
}

// Waits until the socket has handed bytes to the kernel, or the connection is over: the signals that
// wake it are connected once for the connection, as a streamed answer waits many times.
class SocketProgress {
public:
    SocketProgress(const std::shared_ptr<std::coroutine_handle<>>& waiter, bool over)
        : m_waiter(waiter), m_over(over) {}
    bool await_ready() const noexcept { return m_over; }
    void await_suspend(std::coroutine_handle<> handle) { *m_waiter = handle; }
    void await_resume() const noexcept {}

private:
    const std::shared_ptr<std::coroutine_handle<>>& m_waiter;
    bool m_over;
};

// The bytes of `bytes` from `from` on, sharing their storage rather than copying it.
QByteArray tailOf(const QByteArray& bytes, qsizetype from) {
    QByteArray tail = bytes;
    tail.data_ptr().ptr += from;
    tail.data_ptr().size -= from;
    return tail;
}

// The socket's close resets the connection instead of ending it in order.
void setResetOnClose(const QTcpSocket* socket) {
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

} // namespace

HttpTransport::HttpTransport(QObject& owner, Events& events, QTcpSocket* socket, const TlsContext* tls,
                             HeapGiveBack& giveBack, const Lifetime& lifetime, int idleTimeoutMs,
                             int headTimeoutMs)
    : m_owner(owner), m_events(events), m_socket(socket),
      m_tls(tls ? std::make_unique<TlsSession>(*tls) : nullptr), m_overTls(tls != nullptr),
      m_giveBack(giveBack), m_lifetime(lifetime), m_phase(tls ? Phase::handshake : Phase::open),
      m_idle(new QTimer(&owner)), m_deadline(new QTimer(&owner)) {
    m_socket->setParent(&owner);
    m_peer = m_socket->peerAddress();
    // Every write is a whole answer or a whole piece of one, so none waits for the client to
    // acknowledge the one before (which a client may delay by 40 ms).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt's socket stops reading for good once its buffer, of one byte, is full; the connection reads
    // the descriptor itself from here on, and only writes through the socket.
    m_socket->setReadBufferSize(1);
    m_socket->ungetChar(0);
    m_reader = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Read, &owner);
    QObject::connect(m_reader, &QSocketNotifier::activated, &owner, [this] { receive(); });
    // A TLS handshake is read from at once.
    m_reader->setEnabled(m_overTls);
    m_idle->setSingleShot(true);
    m_idle->setInterval(idleTimeoutMs);
    m_deadline->setSingleShot(true);
    QObject::connect(m_idle, &QTimer::timeout, &owner, [this] { onIdle(); });
    QObject::connect(m_deadline, &QTimer::timeout, &owner, [this] { onDeadline(); });
    QObject::connect(m_socket, &QIODevice::bytesWritten, &owner, [this] { onBytesWritten(); });
    QObject::connect(m_socket, &QAbstractSocket::disconnected, &owner, [this] { onDisconnected(); });
    // Without a receiver, so that they outlive the transport's own: a stream's wait ends also when
    // the socket is let go of or the connection is deleted.
    const auto wake = [waiter = m_progressWaiter] { wakeWaiter(waiter); };
    QObject::connect(m_socket, &QIODevice::bytesWritten, wake);
    QObject::connect(m_socket, &QAbstractSocket::disconnected, wake);
    QObject::connect(m_socket, &QObject::destroyed, wake);
    QObject::connect(&owner, &QObject::destroyed, wake);
    m_idle->start();
    if (m_overTls)
        m_deadline->start(qMin(headTimeoutMs, kHandshakeMs));
}

HttpTransport::~HttpTransport() = default;

bool HttpTransport::connectedNow() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpTransport::onIdle() {
    if (m_phase == Phase::open)
        m_events.idlePassed();
    else if (m_phase != Phase::over) // An answer the client does not take is cut.
        finish(pendingBytes() == 0 ? Ending::drop : Ending::reset);
}

void HttpTransport::onDeadline() {
    if (m_phase == Phase::open)
        m_events.deadlinePassed();
    else if (m_phase == Phase::handshake) // The TLS handshake took too long.
        finish(Ending::drop);
    else if (m_phase == Phase::closing)
        finish(pendingBytes() > 0 ? Ending::reset : Ending::drop);
}

void HttpTransport::finish(Ending ending) {
    letGo(ending);
    m_events.ended();
}

void HttpTransport::receive() {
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

void HttpTransport::receiveTls() {
    // kRecordsPerPass records a pass at most: records that carry no request (key updates, alerts,
    // empty records) would otherwise keep this loop, and the server's one thread, for as long as the
    // client sends them. The notifier comes back for the rest on the next turn of the event loop.
    int recordsLeft = kRecordsPerPass;
    for (;;) {
        if (m_phase == Phase::handshake) {
            const TlsSession::Handshake handshake = m_tls->handshake();
            sendTlsOutput();
            if (handshake == TlsSession::Handshake::failed) {
                // The alert, if any, goes first.
                if (m_socket)
                    m_socket->flush();
                finish(Ending::drop);
                return;
            }
            if (handshake == TlsSession::Handshake::done) {
                m_phase = Phase::open;
                m_events.handshaken();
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

void HttpTransport::receivedNothing(ssize_t got, int error) {
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
        return;
    m_reader->setEnabled(false);
    // A handshake cut short.
    if (m_tls && m_phase == Phase::handshake) {
        finish(Ending::drop);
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

void HttpTransport::queueReceive() {
    if (m_receiveQueued)
        return;
    m_receiveQueued = true;
    QMetaObject::invokeMethod(
        &m_owner,
        [this] {
            m_receiveQueued = false;
            if (m_reader && m_reader->isEnabled())
                receive();
        },
        Qt::QueuedConnection);
}

void HttpTransport::onReadyRead() {
    if (m_phase == Phase::closing)
        discardInput();
    else if (m_phase == Phase::open)
        m_events.inputArrived();
}

void HttpTransport::onInputEnded() {
    m_inputEnded = true;
    if (m_socket)
        markClientInputEnded(m_socket);
    if (m_phase == Phase::closing)
        closeIfFlushed();
    else if (m_phase == Phase::open)
        m_events.inputEnded();
}

void HttpTransport::onBytesWritten() {
    feedSocket();
    if (m_readingHeldForOutput && pendingBytes() <= kMaxUnsentBytes) {
        m_readingHeldForOutput = false;
        resumeReading();
    }
    if (m_phase == Phase::closing)
        closeIfFlushed();
    else if (m_phase == Phase::open)
        m_events.outputTaken();
}

void HttpTransport::onDisconnected() {
    // The descriptor is gone (Qt closes it on a failed write too): nothing may watch it.
    stopReading();
    if (m_phase == Phase::open)
        m_events.lost();
    else if (m_phase != Phase::over)
        m_events.ended();
}

void HttpTransport::resumeReading() {
    if (!m_reader || m_readingStopped || m_inputEnded || m_phase == Phase::over)
        return;
    m_reader->setEnabled(true);
    // What the session already holds would wait for the client's next bytes otherwise.
    if (m_tls && m_tls->holdsInput())
        queueReceive();
}

void HttpTransport::stopReading() {
    if (!m_reader)
        return;
    m_readingStopped = true;
    m_reader->setEnabled(false);
}

QByteArray HttpTransport::readInput(qint64 most) {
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

void HttpTransport::markInputEnded() {
    if (m_socket)
        markClientInputEnded(m_socket);
}

void HttpTransport::discardInput() {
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

void HttpTransport::dropInput() {
    m_received.clear();
    resumeReading();
}

void HttpTransport::letGo(Ending ending) {
    stopReading();
    if (!m_socket)
        return;
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    m_tls.reset();
    // Whatever the route waits on for this client stops.
    markClientInputEnded(socket);
    socket->disconnect(&m_owner);
    if (ending == Ending::reset)
        setResetOnClose(socket);
    // Not closed here: this may run from inside Qt's own sending on the socket, and Qt may have
    // work queued for it. Deleted from the event loop, its queued work runs first or goes with it;
    // its descriptor closes then.
    socket->deleteLater();
}

void HttpTransport::resetOnClose() {
    if (m_socket)
        setResetOnClose(m_socket);
}

void HttpTransport::close(qint64 unreadBody) {
    m_phase = Phase::closing;
    m_idle->stop();
    m_deadline->stop();
    m_discardable = qMin(kMaxDiscardedBytes, kDiscardedPastBody + qMax<qint64>(0, unreadBody));
    discardInput();
    if (!connectedNow()) {
        m_events.ended();
        return;
    }
    closeIfFlushed();
}

void HttpTransport::flush() {
    if (m_phase != Phase::closing)
        return;
    if (m_socket)
        m_socket->flush();
    closeIfFlushed();
}

void HttpTransport::closeIfFlushed() {
    if (m_phase != Phase::closing)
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
    if (m_inputEnded || m_inputIgnored) {
        dropInput();
        m_events.ended();
        return;
    }
    if (!m_deadline->isActive())
        m_deadline->start(m_discarded > m_discardable ? kCutLingerMs : kLingerMs);
    if (m_halfClosed)
        return;
    m_halfClosed = true;
    if (!m_socket) {
        m_events.ended();
        return;
    }
    // Tells the client at once that nothing more comes.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void HttpTransport::end() {
    m_phase = Phase::over;
    m_idle->stop();
    m_deadline->stop();
    if (!m_reader)
        return;
    stopReading();
    if (m_inputIgnored && !m_overTls && m_socket) {
        // Its descriptor goes now; what the client sent is read first, so that it is not answered
        // with a reset.
        char ignored[4096];
        for (int i = 0;
             i < 16 && ::recv(int(m_socket->socketDescriptor()), ignored, sizeof ignored, MSG_DONTWAIT) > 0;
             ++i) {
        }
        letGo(Ending::drop);
    }
}

qint64 HttpTransport::unsentBytes() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 HttpTransport::pendingBytes() const {
    return unsentBytes() + (m_outgoing.size() - m_outgoingAt);
}

void HttpTransport::boundUnsent() {
    if (!connectedNow() || std::exchange(m_unsentBounded, true))
        return;
    // The socket is writable again only once the kernel has fewer than this unsent.
    const int bytes = kStreamUnsentBytes;
    ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

QCoro::Task<bool> HttpTransport::waitForRoom() {
    const Lifetime lifetime = m_lifetime;
    const QPointer<QObject> self(&m_owner);
    while (pendingBytes() > kMaxUnsentBytes && connectedNow()) {
        // A client that takes nothing for this long is dropped.
        if (!m_idle->isActive())
            m_idle->start();
        co_await SocketProgress(m_progressWaiter, !m_socket);
        if (!lifetime.alive() || !self || m_phase == Phase::over)
            co_return false;
        m_idle->start();
    }
    m_idle->stop();
    co_return connectedNow();
}

void HttpTransport::sendWithHead(QByteArray head, const QByteArray& bytes) {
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

void HttpTransport::sendBytes(const QByteArray& bytes) {
    if (!connectedNow())
        return;
    // In the clear the socket keeps the bytes as they are (shared, not copied) until the kernel
    // takes them; over TLS they are sealed as the socket takes them.
    if (!m_tls || (m_outgoing.isEmpty() && unsentBytes() + bytes.size() <= kFeedBytes)) {
        writeOut(bytes);
        m_giveBack.freed(bytes.size());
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

void HttpTransport::feedSocket() {
    while (m_outgoingAt < m_outgoing.size() && unsentBytes() < kFeedBytes && connectedNow()) {
        const qsizetype piece = qsizetype(qMin<qint64>(kFeedBytes, m_outgoing.size() - m_outgoingAt));
        const qsizetype at = std::exchange(m_outgoingAt, m_outgoingAt + piece);
        writeOut(m_outgoing.constData() + at, piece);
    }
    if (m_outgoingAt >= m_outgoing.size() || !connectedNow()) {
        m_giveBack.freed(m_outgoing.size());
        m_outgoing = QByteArray();
        m_outgoingAt = 0;
    }
}

bool HttpTransport::writeOut(const QByteArray& bytes) {
    if (!m_socket)
        return false;
    if (!m_tls) {
        // Whole, so that the socket keeps it without a copy.
        m_socket->write(bytes);
        return true;
    }
    return writeOut(bytes.constData(), bytes.size());
}

bool HttpTransport::writeOut(const char* bytes, qsizetype size) {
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

void HttpTransport::sendTlsOutput() {
    const QByteArray output = m_tls->takeOutput();
    if (!output.isEmpty() && m_socket)
        m_socket->write(output);
}

} // namespace wobblefen::server
