#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpConnection.h"
#include "server/http/TlsContext.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace wobblefen::server {

// An IPv4 address as such, also when the socket gives it mapped into IPv6.
QHostAddress plainAddress(const QHostAddress& address);

// Accepts the server's connections: plain or TLS, a bounded number from each client address, and
// when accepting fails (no descriptor or memory left) it pauses a moment and tries again instead
// of stopping for good or trying again at once. It accepts by itself: Qt's socket engine keeps the
// first error it saw, the "try again" that ends every round of accepts, so a later lack of
// descriptors would read as temporary and be retried at once, forever, at a whole core's cost.
class HttpListener final : public QTcpServer {
    Q_OBJECT
public:
    struct Settings {
        HttpConnection::Limits limits;
        // Open connections one client address may hold; one more is answered 429 and closed (over
        // TLS closed before its handshake, which is owed to none).
        int connectionsPerAddress = 64;
        // Addresses without that limit: trusted proxies, which carry many clients each.
        std::function<bool(const QHostAddress&)> unlimited;
        // When set, connections speak TLS with it.
        std::shared_ptr<const TlsContext> tls;
        // Request bodies all connections may hold together, counted as they arrive; each address
        // and account has a fair share, and a body that gets no room is answered 503.
        qint64 maxBufferedBytes = qint64(256) * 1024 * 1024;
    };
    // How long accepting pauses after it failed.
    static constexpr int kAcceptPauseMs = 500;

    HttpListener(Settings settings, RequestHandler& handler, Lifetime lifetime, QObject* parent);

    // In place of QTcpServer's own, which would accept through Qt's socket engine.
    bool listen(const QHostAddress& address = QHostAddress::Any, quint16 port = 0);
    void pauseAccepting();
    void resumeAccepting();
    void close();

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
    void acceptPending();
    void acceptFailed(int error);
    void enableAccepting();
    void descriptorFreed();
    void finishIfIdle();

    Settings m_settings;
    RequestHandler& m_handler;
    Lifetime m_lifetime;
    // Connections of each address, refused ones included until they are closed.
    QHash<QHostAddress, int> m_perAddress;
    std::shared_ptr<BodyBudget> m_budget;
    QSocketNotifier* m_acceptor = nullptr;
    QTimer* m_resume;
    // Accepting was paused by the owner (not for a failure).
    bool m_paused = false;
    // Set from a failure to accept until every waiting connection was accepted: one log line a run,
    // however often accepting resumes and fails again meanwhile.
    bool m_acceptFailing = false;
    bool m_stopping = false;
};

} // namespace wobblefen::server
