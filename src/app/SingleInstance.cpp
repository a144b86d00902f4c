#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace wobblefen {

namespace {

// A message is one QDataStream-encoded string list; anything bigger is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

} // namespace

QString SingleInstance::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/wobblefen.socket");
    // Without a runtime folder the name still says whose it is; the socket itself is owner-only.
    return QDir::tempPath() + QStringLiteral("/wobblefen-%1.socket").arg(getuid());
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    close();
}

void SingleInstance::close() {
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait(); // the server, and with it the socket, goes with the thread's end
    delete m_thread;
    m_thread = nullptr;
}

bool SingleInstance::sendToRunning(const QString& socketPath, const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << arguments;
    socket.write(message);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
}

bool SingleInstance::listen() {
    // Qt binds an access-restricted socket elsewhere and renames it into place, which would take
    // the name from a running app: ask first.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(kConnectTimeoutMs))
        return false;
    // A socket left by an app that is gone: nobody answers on it, so it may go.
    QLocalServer::removeServer(m_socketPath);
    auto* server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return false;
    }
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("single instance"));
    server->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
    // The destructor ends the thread before this object goes, so the server may use it.
    connect(server, &QLocalServer::newConnection, server, [this, server] { acceptConnections(server); });
    m_thread->start();
    return true;
}

void SingleInstance::acceptConnections(QLocalServer* server) {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The whole message has arrived when the sender hangs up.
        connect(socket, &QLocalSocket::readChannelFinished, socket, [this, socket] {
            const QByteArray bytes = socket->readAll();
            socket->deleteLater();
            if (bytes.size() > kMaxMessageBytes)
                return;
            QStringList arguments;
            QDataStream stream(bytes);
            stream >> arguments;
            if (stream.status() != QDataStream::Ok)
                return; // not a message of ours
            Q_EMIT messageReceived(arguments);
        });
    }
}

} // namespace wobblefen
