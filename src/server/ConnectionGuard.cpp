#include "server/ConnectionGuard.h"

#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace wobblefen::server {

namespace {
// Enough for a request line with a long URL.
constexpr qint64 kRequestStartBytes = 512;
// How long a refused client may go on sending before the connection is dropped.
constexpr int kLingerMs = 5000;
constexpr qint64 kDiscardBufferBytes = 64 * 1024;

// The value of a head's first header of that name, or nothing.
std::optional<QByteArray> headerValue(const QByteArray& head, QByteArrayView name) {
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}
} // namespace

ConnectionState::ConnectionState(QTcpSocket* socket, Limits limits, RefuseHandler onRefuse)
    : QObject(socket), m_socket(socket), m_limits(limits), m_onRefuse(std::move(onRefuse)),
      m_idle(new QTimer(this)), m_requestLimit(m_limits.maxRequestBytes) {
    m_idle->setSingleShot(true);
    m_idle->setInterval(m_limits.idleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, [this] {
        if (m_busy) {
            m_idle->start();
            return;
        }
        m_socket->abort();
    });
    m_idle->start();
}

void ConnectionState::guard(QTcpSocket* socket, Limits limits, RefuseHandler onRefuse) {
    auto* state = new ConnectionState(socket, limits, std::move(onRefuse));
    // Qt never buffers more than this for the parser; a request that fills it is refused below
    // instead of stalling.
    socket->setReadBufferSize(limits.maxRequestBytes + 1);
    // Connected before the HTTP server's own reader, so it runs first on every read.
    connect(socket, &QIODevice::readyRead, state, &ConnectionState::onReadyRead);
    connect(socket, &QIODevice::bytesWritten, state, [state] { state->m_idle->start(); });
}

ConnectionState* ConnectionState::of(QTcpSocket* socket) {
    return socket ? socket->findChild<ConnectionState*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ConnectionState::requestRead() {
    m_pendingBytes = 0;
    m_head.clear();
    m_headComplete = false;
    m_requestLimit = m_limits.maxRequestBytes;
}

void ConnectionState::setBusy(bool busy) {
    m_busy = busy;
    m_idle->start();
}

void ConnectionState::onReadyRead() {
    m_idle->start();
    if (m_refused) {
        discardInput();
        return;
    }
    // The parser reads everything it is given, so what is available now arrived since its
    // last read.
    const qint64 arrived = m_socket->bytesAvailable();
    m_pendingBytes += arrived;
    if (!m_headComplete) {
        m_head += m_socket->peek(qBound<qint64>(0, arrived, kMaxHeadBytes + 4 - m_head.size()));
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end >= 0) {
            m_head.truncate(end + 4);
            m_headComplete = true;
            headArrived();
            if (m_refused)
                return;
        }
    }
    if (!m_headComplete && m_pendingBytes > kMaxHeadBytes)
        refuse(431);
    else if (m_pendingBytes > m_requestLimit)
        refuse(413);
}

void ConnectionState::headArrived() {
    if (!m_limits.bodyLimit)
        return;
    // A body must say how long it is, so one too long is refused before any of it is read (the
    // HTTP server would otherwise hold what arrived twice over until the limit).
    if (headerValue(m_head, "Transfer-Encoding")) {
        refuse(411);
        return;
    }
    const qint64 bodyLimit = m_limits.bodyLimit(m_head);
    bool ok = false;
    const qint64 declared = headerValue(m_head, "Content-Length").value_or("0").toLongLong(&ok);
    if (ok && declared > bodyLimit) {
        refuse(413);
        return;
    }
    m_requestLimit = qMax(m_limits.maxRequestBytes, m_head.size() + bodyLimit + kFramingBytes);
    // The HTTP server keeps a request's bytes in the socket until it has read the whole, so the
    // socket must have room for all of it (a cap, not an allocation).
    if (m_socket->readBufferSize() <= m_requestLimit)
        m_socket->setReadBufferSize(m_requestLimit + 1);
}

void ConnectionState::refuse(int status) {
    m_refused = true;
    // Nothing more reaches the HTTP parser; it stops in the middle of this very signal.
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(m_socket, &QIODevice::readyRead, this, &ConnectionState::onReadyRead);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_socket->setReadBufferSize(kDiscardBufferBytes);
    discardInput();
    if (m_onRefuse)
        m_onRefuse(m_socket, status, m_head.left(kRequestStartBytes));
}

void ConnectionState::discardInput() {
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_socket->skip(m_socket->bytesAvailable());
}

void ConnectionState::respondAndClose(const QByteArray& response) {
    if (m_closing)
        return;
    m_closing = true;
    m_socket->write(response);
    // The client closes once it has the answer. Closing first, while it may still be sending,
    // would reset the connection and could lose the answer; one that goes on too long is cut off.
    QTimer::singleShot(kLingerMs, m_socket, [socket = m_socket] { socket->abort(); });
}

GuardedTcpServer::GuardedTcpServer(ConnectionState::Limits limits, ConnectionState::RefuseHandler onRefuse,
                                   QObject* parent)
    : QTcpServer(parent), m_limits(limits), m_onRefuse(std::move(onRefuse)) {}

QTcpSocket* GuardedTcpServer::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    if (socket)
        ConnectionState::guard(socket, m_limits, m_onRefuse);
    return socket;
}

GuardedSslServer::GuardedSslServer(ConnectionState::Limits limits, ConnectionState::RefuseHandler onRefuse,
                                   QObject* parent)
    : QSslServer(parent), m_limits(limits), m_onRefuse(std::move(onRefuse)) {}

QTcpSocket* GuardedSslServer::nextPendingConnection() {
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    if (socket)
        ConnectionState::guard(socket, m_limits, m_onRefuse);
    return socket;
}

} // namespace wobblefen::server
