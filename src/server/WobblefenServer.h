#pragma once

#include "server/ServerConfig.h"
#include "server/base/Lifetime.h"
#include "server/base/WorkThreads.h"
#include "server/http/HttpConnection.h"
#include "server/http/HttpListener.h"
#include "server/http/HttpMessage.h"
#include "server/outbound/HostLookups.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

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
// one. Its listener hands each connection's requests to it one at a time (HttpConnection): it
// screens each head before the body is read, then answers.
class WobblefenServer final : public QObject, private RequestHandler {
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

    // Drops expired sessions, codes, flows, old rate counters and audio bookings; runs every few
    // minutes. A failure is logged, and so is an instance of the build that kept a clock floor in
    // the SQLite file (Database::refuseBesideFloorKeeper) serving on it since the last look.
    QCoro::Task<void> purgeExpired();

    // Answers one request as a connection would, without one (no socket, no log line): its head
    // screened as if it had just arrived, then the whole. For tools that drive the routes in process.
    QCoro::Task<ServerResponse> answerDirectly(RequestHead head, QByteArray body);

    // The open connections and what they hold: for watching the server's memory.
    HttpListener::Stats connectionStats() const;

    // Stops taking connections, closes the idle ones and lets each request under way finish;
    // `stopped` comes once every connection has closed.
    void stopServing();
    // The time to finish is over: the database work under way is cut (it fails, its transactions are
    // rolled back) and no more starts, so the server can go even while its database stalls.
    void cutDatabaseWork();

Q_SIGNALS:
    void stopped();

private:
    QCoro::Task<Screening> screen(RequestHead head, std::optional<SessionAccount> recent) override;
    QCoro::Task<ServerResponse> answer(IncomingRequest incoming) override;
    QString routeName(const QByteArray& method, const QByteArray& path) const override;
    QHostAddress clientAddress(const QHostAddress& peer, const QList<HttpHeader>& headers) const override;

    // The answer to "OPTIONS *": every method some route serves.
    ServerResponse serverOptions() const;
    // The route's answer; a database that cannot be reached, or work that no thread could be had for,
    // is answered 503 with Retry-After, and a change the full disk has no room for 507.
    QCoro::Task<ServerResponse> respond(ServerRequest request, Router::Match match);
    QCoro::Task<ServerResponse> respondTo(ServerRequest request, Router::Match match);
    // The prefix and pattern of the route a method and path (as sent) name, for the log; HEAD is
    // routed as GET.
    QString routeNameOf(const QByteArray& method, const QString& encodedPath, Router::Match* match) const;

    Lifetime m_lifetime;
    ServerConfig m_config;
    const Clock& m_clock;
    WorkThreads m_work;
    // Every name the server looks up: the model service's and the sign-in providers'.
    HostLookups m_lookups;
    std::unique_ptr<DatabasePool> m_database;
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
    // The clock floor of the build that kept one (Database::clockFloor) as the last look found it.
    std::optional<qint64> m_clockFloorSeen;
    HttpListener* m_listener = nullptr;
    quint16 m_port = 0;
};

} // namespace wobblefen::server
