#include "server/HttpListener.h"

#include "core/Log.h"

#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace wobblefen::server {

QHostAddress plainAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

HttpListener::HttpListener(Settings settings, RequestHandler& handler, Lifetime lifetime, QObject* parent)
    : QTcpServer(parent), m_settings(std::move(settings)), m_handler(handler),
      m_lifetime(std::move(lifetime)), m_resume(new QTimer(this)) {
    m_resume->setSingleShot(true);
    m_resume->setInterval(kAcceptPauseMs);
    connect(m_resume, &QTimer::timeout, this, [this] {
        if (isListening())
            resumeAccepting();
    });
    connect(this, &QTcpServer::acceptError, this, &HttpListener::acceptFailed);
}

void HttpListener::acceptFailed() {
    // Qt stops accepting after such a failure and would never start again. What was missing (a
    // descriptor, most often) is usually back a moment later.
    pauseAccepting();
    if (!m_acceptFailing) {
        m_acceptFailing = true;
        rurezLog(QStringLiteral("cannot accept connections for now"), errorString());
    }
    m_resume->start();
}

void HttpListener::incomingConnection(qintptr descriptor) {
    m_acceptFailing = false;
    QTcpSocket* socket = nullptr;
    if (m_settings.tls) {
        auto* tls = new QSslSocket;
        tls->setSslConfiguration(*m_settings.tls);
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        tls->startServerEncryption();
    const QHostAddress peer = plainAddress(socket->peerAddress());
    auto* connection = new HttpConnection(socket, m_handler, m_settings.limits, m_lifetime, this);
    if (m_settings.unlimited && m_settings.unlimited(peer))
        return;
    if (m_perAddress.value(peer) >= m_settings.connectionsPerAddress) {
        connection->refuseAtOnce(
            ServerResponse::error(429, QStringLiteral("Too many connections from this address")));
        return;
    }
    ++m_perAddress[peer];
    connect(connection, &HttpConnection::closed, this, [this, peer] {
        if (--m_perAddress[peer] <= 0)
            m_perAddress.remove(peer);
    });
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
