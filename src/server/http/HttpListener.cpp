#include "server/http/HttpListener.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wobblefen::server {

namespace {

// Connections accepted in one go before other work gets a turn.
constexpr int kAcceptsPerRound = 64;

} // namespace

QHostAddress plainAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

HttpListener::HttpListener(Settings settings, RequestHandler& handler, Lifetime lifetime, QObject* parent)
    : QTcpServer(parent), m_settings(std::move(settings)), m_handler(handler),
      m_lifetime(std::move(lifetime)), m_budget(std::make_shared<BodyBudget>()), m_resume(new QTimer(this)) {
    m_budget->limit = m_settings.maxBufferedBytes;
    m_resume->setSingleShot(true);
    m_resume->setInterval(kAcceptPauseMs);
    connect(m_resume, &QTimer::timeout, this, &HttpListener::enableAccepting);
}

bool HttpListener::listen(const QHostAddress& address, quint16 port) {
    close();
    if (!QTcpServer::listen(address, port))
        return false;
    // Qt's own accepting stays off for good; the listener's takes its place.
    QTcpServer::pauseAccepting();
    m_acceptor = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptor, &QSocketNotifier::activated, this, &HttpListener::acceptPending);
    m_paused = false;
    return true;
}

void HttpListener::pauseAccepting() {
    m_paused = true;
    if (m_acceptor)
        m_acceptor->setEnabled(false);
}

void HttpListener::resumeAccepting() {
    m_paused = false;
    if (!m_resume->isActive())
        enableAccepting();
}

void HttpListener::close() {
    m_resume->stop();
    delete m_acceptor;
    m_acceptor = nullptr;
    QTcpServer::close();
}

void HttpListener::enableAccepting() {
    if (m_acceptor && !m_paused)
        m_acceptor->setEnabled(true);
}

void HttpListener::descriptorFreed() {
    // A connection that closes frees what accepting lacked, most often: no need to wait longer.
    if (m_resume->isActive()) {
        m_resume->stop();
        enableAccepting();
    }
}

void HttpListener::acceptPending() {
    for (int round = 0; round < kAcceptsPerRound && m_acceptor && m_acceptor->isEnabled(); ++round) {
        const int descriptor =
            ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            incomingConnection(descriptor);
            continue;
        }
        const int error = errno;
        // The client gave up while it waited: the next one may be fine.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            m_acceptFailing = false;
            return;
        }
        acceptFailed(error);
        return;
    }
}

void HttpListener::acceptFailed(int error) {
    // What was missing (a descriptor or memory, most often) is usually back a moment later; until
    // then every try fails at once, so trying again at once would only spin.
    m_acceptor->setEnabled(false);
    if (!m_acceptFailing) {
        m_acceptFailing = true;
        rurezLog(QStringLiteral("cannot accept connections for now"),
                 QString::fromLocal8Bit(std::strerror(error)));
    }
    m_resume->start();
}

void HttpListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    const QHostAddress peer = plainAddress(socket->peerAddress());
    auto* connection = new HttpConnection(socket, m_settings.tls.get(), m_handler, m_settings.limits,
                                          m_budget, m_lifetime, this);
    if (m_settings.unlimited && m_settings.unlimited(peer)) {
        connect(connection, &HttpConnection::closed, this, &HttpListener::descriptorFreed);
        return;
    }
    // A refused connection counts too while it is open, so a flood of them is bounded as well.
    const bool overLimit = m_perAddress.value(peer) >= m_settings.connectionsPerAddress;
    ++m_perAddress[peer];
    // Counted down once per connection, however often it says it closed.
    connect(
        connection, &HttpConnection::closed, this,
        [this, peer] {
            if (--m_perAddress[peer] <= 0)
                m_perAddress.remove(peer);
            descriptorFreed();
        },
        Qt::SingleShotConnection);
    // Past the limit a TLS connection is closed before its handshake, which is owed to none.
    if (overLimit)
        connection->refuseAtOnce(
            ServerResponse::error(429, QStringLiteral("Too many connections from this address")));
}

void HttpListener::stopServing() {
    m_stopping = true;
    m_resume->stop();
    close();
    const QList<HttpConnection*> connections = findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly);
    for (HttpConnection* connection : connections) {
        // Queued: a connection is a child until it is deleted, right after it closed.
        connect(connection, &QObject::destroyed, this, &HttpListener::finishIfIdle, Qt::QueuedConnection);
        connection->finishAndClose();
    }
    finishIfIdle();
}

void HttpListener::finishIfIdle() {
    if (m_stopping && findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly).isEmpty())
        Q_EMIT finished();
}

HttpListener::Stats HttpListener::stats() const {
    Stats stats;
    for (const HttpConnection* connection : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) {
        ++stats.connections;
        stats.bufferedBytes += connection->bufferedBytes();
    }
    return stats;
}

} // namespace wobblefen::server
