#pragma once

#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

namespace wobblefen::test {

// HTTPS in front of a plain loopback server: each TLS connection it accepts is piped to a plain
// connection of its own to the server behind. When that server closes, the front closes too: in
// order with TLS close_notify, or, with `closeNotify` off, by dropping the connection without it,
// as a service that dies mid-answer does.
class TlsFront {
public:
    // On `address`:`port` (0: any free one).
    TlsFront(quint16 backendPort, const QString& certificatePath, const QString& keyPath,
             const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
        : m_backendPort(backendPort) {
        present(certificatePath, keyPath);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] { accept(); });
        // Qt 6.4 counts a connection that goes during its handshake as pending for good, and stops
        // accepting once 30 are: clients that leave mid-handshake must not stop the front.
        m_server.setMaxPendingConnections(1 << 20);
        m_server.listen(address, port);
    }

    // The certificate (and key) the front presents from its next connection on.
    void present(const QString& certificatePath, const QString& keyPath) {
        QFile certificate(certificatePath);
        QFile key(keyPath);
        certificate.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
    }

    quint16 port() const { return m_server.serverPort(); }

    bool closeNotify = true;

private:
    void accept() {
        while (auto* tls = qobject_cast<QSslSocket*>(m_server.nextPendingConnection())) {
            auto* plain = new QTcpSocket(tls);
            QObject::connect(tls, &QIODevice::readyRead, plain,
                             [tls, plain] { plain->write(tls->readAll()); });
            QObject::connect(plain, &QIODevice::readyRead, tls,
                             [tls, plain] { tls->write(plain->readAll()); });
            QObject::connect(tls, &QAbstractSocket::disconnected, tls, &QObject::deleteLater);
            const bool notify = closeNotify;
            QObject::connect(plain, &QAbstractSocket::disconnected, tls, [tls, plain, notify] {
                tls->write(plain->readAll());
                if (notify) {
                    tls->disconnectFromHost();
                    return;
                }
                // Everything sent, then the connection goes without a word of TLS.
                while (tls->bytesToWrite() > 0 || tls->encryptedBytesToWrite() > 0) {
                    if (!tls->waitForBytesWritten(2000))
                        break;
                }
                tls->abort();
            });
            plain->connectToHost(QHostAddress::LocalHost, m_backendPort);
            plain->write(tls->readAll());
        }
    }

    quint16 m_backendPort;
    QSslServer m_server;
};

} // namespace wobblefen::test
