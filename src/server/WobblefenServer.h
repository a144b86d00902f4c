#pragma once

#include "server/DatabasePool.h"
#include "server/HttpMessage.h"
#include "server/Lifetime.h"
#include "server/Router.h"
#include "server/ServerConfig.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHttpServerResponder>
#include <QPointer>

#include <QCoroTask>

#include <memory>

class QNetworkAccessManager;
class QTcpServer;
class QTimer;

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class AuthRoutes;
class ClassroomRoutes;
class CommunityRoutes;
class MemeBackupRoutes;
class ModelLaneRoutes;
class NotesRoutes;
class OpenIDProvider;
class SyncRoutes;
class UpstreamClient;

// The maker's backend: every path the app calls on its backendBaseUrl, below the path prefix.
// Runs on the thread that made it, its database work on the threads of its DatabasePool;
// sessions, codes and rate counters live in the database, so any number of instances can share
// one.
class WobblefenServer final : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Opens the configured database and brings its schema up to date. Throws DatabaseError.
    WobblefenServer(ServerConfig config, const Clock& clock, QObject* parent = nullptr);
    ~WobblefenServer() override;

    // Listens on the configured address and port (0: any free one). False, with the reason, when
    // the address is taken or the TLS files cannot be used.
    bool start(QString* error);
    quint16 port() const { return m_port; }
    // What the app's market.json names as backendBaseUrl.
    QString backendBaseUrl() const { return m_config.backendBaseUrl(m_port); }

    const ServerConfig& config() const { return m_config; }
    const Clock& clock() const { return m_clock; }
    DatabasePool& database() { return *m_database; }

    // Drops expired sessions, codes, flows, old rate counters and audio bookings; runs every few
    // minutes. A failure is logged.
    QCoro::Task<void> purgeExpired();

    // Answers one request as a connection would, without one (no socket, no log line): for tools
    // that drive the routes in process. `encodedPath` is the path as sent, prefix included.
    QCoro::Task<ServerResponse> answer(ServerRequest request, QString encodedPath);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QCoro::Task<void> serve(QPointer<QTcpSocket> socket, QHttpServerResponder responder,
                            ServerRequest request, Router::Match match, QString routeName,
                            QElapsedTimer started);
    // The route's answer; a database that cannot be reached is answered 503 with Retry-After.
    QCoro::Task<ServerResponse> respond(ServerRequest request, Router::Match match);
    QCoro::Task<ServerResponse> respondTo(ServerRequest request, Router::Match match);
    void write(QHttpServerResponder& responder, const ServerResponse& response);
    // Sends a streamed response piece by piece until its source ends, is cut off, or the client goes.
    QCoro::Task<void> sendStream(QPointer<QTcpSocket> socket, QHttpServerResponder responder,
                                 ServerResponse response, QByteArray method, QString routeName,
                                 QHostAddress client, QElapsedTimer started);
    // Answers a request that passed a size limit before it was read (413, or 431 for its head).
    void refuseOversized(QTcpSocket* socket, int status, const QByteArray& requestStart);
    // The body limit of the route a request head names (the default one when it names none).
    qint64 bodyLimitOf(const QByteArray& head) const;
    // The prefix and pattern of the route a request line names, for the log.
    QString routeNameOf(const QByteArray& method, const QString& encodedPath, Router::Match* match) const;
    // The client: the peer, or what a trusted proxy in front says it forwarded.
    QHostAddress clientAddress(const QHostAddress& peer, const QList<HttpHeader>& headers) const;

    Lifetime m_lifetime;
    ServerConfig m_config;
    const Clock& m_clock;
    std::unique_ptr<DatabasePool> m_database;
    QNetworkAccessManager* m_network;
    QMap<QString, OpenIDProvider*> m_providers;
    Router m_router;
    std::unique_ptr<AuthRoutes> m_auth;
    std::unique_ptr<SyncRoutes> m_sync;
    std::unique_ptr<MemeBackupRoutes> m_memeBackup;
    std::unique_ptr<CommunityRoutes> m_community;
    std::unique_ptr<ModelLaneRoutes> m_lanes;
    std::unique_ptr<NotesRoutes> m_notes;
    std::unique_ptr<ClassroomRoutes> m_classroom;
    // After the routes that wait on it, so it goes first: its requests end while they still exist.
    std::unique_ptr<UpstreamClient> m_upstream;
    QTimer* m_purgeTimer;
    quint16 m_port = 0;
};

// One line per request: method, route, status, time and the client's address. Never the query,
// headers or body.
void logRequest(const QByteArray& method, const QString& route, int status, qint64 milliseconds,
                const QHostAddress& client);

} // namespace wobblefen::server
