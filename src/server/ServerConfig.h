#pragma once

#include "core/Environment.h"
#include "server/lanes/ModelUpstreamConfig.h"
#include "server/signin/ProviderConfig.h"
#include "server/storage/DatabaseConfig.h"

#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace wobblefen::server {

struct ServerLimits {
    // Largest request body a route takes unless it says otherwise.
    qint64 maxBodyBytes = 64 * 1024;
    // No longer read: a request is held to its route's body limit as soon as its head declares its
    // length. Still taken so that settings files naming it keep working.
    qint64 maxRequestBytes = 1024 * 1024;
    // Requests a minute to /auth/ from one client address, across all instances.
    int authRequestsPerMinute = 20;
    qint64 sessionSeconds = qint64(30) * 24 * 3600;
    qint64 handoffCodeSeconds = 10 * 60;
    // How long a browser may take at the provider's page.
    qint64 signInFlowSeconds = 10 * 60;
    // Connections that send nothing for this long are closed.
    int idleTimeoutSeconds = 60;
    // A request's head must arrive whole within this long of its first byte, and its body within
    // this long of its head (408 otherwise), however steadily the bytes trickle in.
    int headTimeoutSeconds = 20;
    int bodyTimeoutSeconds = 300;
    // Open connections one client address may hold; one more is answered 429 and closed. Trusted
    // proxies have no such limit (each carries many clients).
    int connectionsPerAddress = 64;
    // Request bodies all connections may hold at once, counted as they arrive; each client address
    // and each account has a fair share of it, and a body that gets no room is answered 503.
    qint64 maxBufferedBytes = qint64(256) * 1024 * 1024;
    // Time allowed for a call to a provider's token or key endpoint.
    int providerTimeoutSeconds = 15;
    // After SIGTERM or SIGINT, how long requests under way may take to finish before the server
    // stops anyway.
    int shutdownGraceSeconds = 10;
};

// What one account may keep and send; a store past these is refused with 413 and the reason, a
// submission past the rate with 429.
struct StorageLimits {
    // All of an account's synced data files together (by default room for every one at its largest).
    qint64 syncBytesPerAccount = qint64(17) * 2'097'152;
    // Live files of an account's meme backup, and their bytes together.
    qint64 memeBackupFilesPerAccount = 10'000;
    qint64 memeBackupBytesPerAccount = qint64(2) * 1024 * 1024 * 1024;
    // Community submissions (a meme or a pack each) one account may make in an hour.
    int submissionsPerHour = 10;
};

// Everything the server is told at start: from a JSON settings file, the command line and, for
// secrets, the environment.
struct ServerConfig {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8787;
    // Every route lives under it; "" serves from the root.
    QString pathPrefix = QStringLiteral("/v1");
    // How browsers and the app reach this server (behind a balancer, its public https address);
    // empty means http://<address>:<port>.
    QUrl publicUrl;
    DatabaseConfig database;
    // Both set: serve https with them; otherwise plain http (loopback, or a TLS-terminating
    // balancer in front).
    QString tlsCertificatePath;
    QString tlsKeyPath;
    // Addresses (or subnets) whose X-Forwarded-For is believed; no one else's is.
    QList<QPair<QHostAddress, int>> trustedProxies;
    QMap<QString, ProviderConfig> providers;
    ServerLimits limits;
    StorageLimits storage;
    ModelUpstreamConfig models;

    // The settings file's object; unknown keys are refused so a misspelt one is not silently
    // ignored. Throws DecodeError.
    static ServerConfig fromJson(const QJsonValue& value);
    // Reads the secrets: WOBBLEFEN_SERVER_DATABASE_PASSWORD,
    // WOBBLEFEN_SERVER_<PROVIDER>_CLIENT_SECRET and WOBBLEFEN_SERVER_MODELS_API_KEY.
    void applyEnvironment(const Environment& environment);

    QUrl effectivePublicUrl(quint16 boundPort) const;
    // The public URL followed by the path prefix: what market.json's backendBaseUrl holds.
    QString backendBaseUrl(quint16 boundPort) const;
    bool servesTls() const { return !tlsCertificatePath.isEmpty() && !tlsKeyPath.isEmpty(); }
    bool isTrustedProxy(const QHostAddress& address) const;
};

} // namespace wobblefen::server
