#pragma once

#include "server/HttpConnection.h"
#include "server/Lifetime.h"

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTimer;

namespace wobblefen::server {

// An IPv4 address as such, also when the socket gives it mapped into IPv6.
QHostAddress plainAddress(const QHostAddress& address);

// Accepts the server's connections: plain or TLS, a bounded number from each client address, and
// when accepting fails (no descriptor or memory left) it pauses a moment and tries again instead
// of stopping for good.
class HttpListener final : public QTcpServer {
    Q_OBJECT
public:
    struct Settings {
        HttpConnection::Limits limits;
        // Open connections one client address may hold; one more is answered 429 and closed.
        int connectionsPerAddress = 64;
        // Addresses without that limit: trusted proxies, which carry many clients each.
        std::function<bool(const QHostAddress&)> unlimited;
        // When set, connections speak TLS with it.
        std::optional<QSslConfiguration> tls;
    };
    // How long accepting pauses after it failed.
    static constexpr int kAcceptPauseMs = 500;

    HttpListener(Settings settings, RequestHandler& handler, Lifetime lifetime, QObject* parent);

    struct Stats {
        int connections = 0;
        // What the connections hold of requests and of answers not yet sent.
        qint64 bufferedBytes = 0;
    };
    Stats stats() const;

    // Stops accepting, closes idle connections and has the others close after the request under
    // way; `finished` comes once the last one is gone.
    void stopServing();

Q_SIGNALS:
    void finished();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void acceptFailed();
    void finishIfIdle();

    Settings m_settings;
    RequestHandler& m_handler;
    Lifetime m_lifetime;
    QHash<QHostAddress, int> m_perAddress;
    QTimer* m_resume;
    // Set from a failure to accept until the next connection is accepted: one log line a run.
    bool m_acceptFailing = false;
    bool m_stopping = false;
};

} // namespace wobblefen::server
