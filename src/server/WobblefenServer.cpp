#include "server/WobblefenServer.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "server/audio/AudioTranscoder.h"
#include "server/base/ServerThread.h"
#include "server/heap/HeapGiveBack.h"
#include "server/lanes/UpstreamClient.h"
#include "server/routes/Answers.h"
#include "server/routes/AuthRoutes.h"
#include "server/routes/ClassroomRoutes.h"
#include "server/routes/CommunityRoutes.h"
#include "server/routes/MemeBackupRoutes.h"
#include "server/routes/ModelLaneRoutes.h"
#include "server/routes/NotesRoutes.h"
#include "server/routes/SyncRoutes.h"
#include "server/signin/OpenIDProvider.h"
#include "server/storage/ModelUsageStore.h"
#include "server/storage/RateLimiter.h"
#include "server/storage/SessionStore.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace wobblefen::server {

namespace {

constexpr int kPurgeIntervalMs = 5 * 60 * 1000;
constexpr int kListenBacklog = 1024;
// The largest body read under a token without asking the database again (see `screen`).
constexpr qint64 kRecentSessionAccountBodyBytes = 64 * 1024;
const QString kNoRoute = QStringLiteral("(no route)");
const QString kTooLarge = QStringLiteral("The request is too large");
const QString kBadPath = QStringLiteral("The path is not valid UTF-8");
const QString kMalformedPath = QStringLiteral("The path has malformed percent-encoding");
// How long a client is asked to wait while the database cannot be reached (a restart takes a few
// seconds).
constexpr int kUnavailableRetrySeconds = 5;

ServerResponse badPath(const Router::Match& match) {
    return ServerResponse::error(400, match.malformedEncoding ? kMalformedPath : kBadPath);
}

ServerResponse noRoute(const Router::Match& match) {
    return match.otherMethod ? ServerResponse::error(405, QStringLiteral("Method not allowed"))
                             : ServerResponse::error(404, QStringLiteral("Not found"));
}

// What a request is answered while the database cannot be reached.
ServerResponse databaseUnavailable() {
    ServerResponse response = ServerResponse::error(
        503, QStringLiteral("The server's database is unavailable \u2014 try again shortly"));
    response.withHeader("Retry-After", QByteArray::number(kUnavailableRetrySeconds));
    return response;
}

// What a request is answered when no thread could be had for its work (the system's limit on
// tasks or address space was reached), or the database lacked a resource for it for a moment
// (descriptors, memory, connections); its body is let go with it.
ServerResponse busy() {
    ServerResponse response =
        ServerResponse::error(503, QStringLiteral("The server is busy \u2014 try again shortly"));
    response.withHeader("Retry-After", QByteArray::number(kUnavailableRetrySeconds));
    return response;
}

int milliseconds(int seconds) {
    return int(qMin<qint64>(qint64(seconds) * 1000, std::numeric_limits<int>::max()));
}

// The path below the prefix, or nothing when the path is not under it.
std::optional<QString> pathBelowPrefix(const QString& prefix, const QString& path) {
    if (prefix.isEmpty())
        return path;
    if (path == prefix)
        return QStringLiteral("/");
    if (path.startsWith(prefix + u'/'))
        return path.mid(prefix.size());
    return std::nullopt;
}

} // namespace

WobblefenServer::WobblefenServer(ServerConfig config, const Clock& clock, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock), m_purgeTimer(new QTimer(this)) {
    ServerThread::keepOpenSslThroughExit();
    // Each database thread takes its turn of the heaps the process set up. The pool's connections
    // are open first (on SQLite), so that the schema's connection is not the last to close: SQLite
    // removes its log and its shared index then, which a disk another process keeps full has no room
    // to make again.
    m_database = std::make_unique<DatabasePool>(m_config.database, m_lifetime, HeapGiveBack::threadStarted);
    {
        const std::unique_ptr<Database> db = m_database->openConnection();
        // A file an instance of the clock-floor build serves on is refused before anything changes there.
        db->refuseBesideFloorKeeper();
        db->migrate();
        m_clockFloorSeen = db->clockFloor();
    }
    for (const ProviderConfig& provider : std::as_const(m_config.providers)) {
        if (provider.isConfigured())
            m_providers.insert(
                provider.name,
                new OpenIDProvider(provider, m_lookups, clock, m_config.limits.providerTimeoutSeconds, this));
    }
    // Each family of routes is given only what it uses.
    const ServerLimits& limits = m_config.limits;
    DatabasePool& database = *m_database;
    m_auth = std::make_unique<AuthRoutes>(AuthRoutes::Context{
        .database = database,
        .clock = clock,
        .providers = m_providers,
        .limits = {.maxBodyBytes = limits.maxBodyBytes,
                   .sessionSeconds = limits.sessionSeconds,
                   .handoffCodeSeconds = limits.handoffCodeSeconds,
                   .signInFlowSeconds = limits.signInFlowSeconds},
        .pathPrefix = m_config.pathPrefix,
        .backendBaseUrl = [this] { return backendBaseUrl(); },
        // The scheme does not depend on the port.
        .secureCookies = m_config.effectivePublicUrl(0).scheme() == QLatin1String("https"),
        .lifetime = m_lifetime,
    });
    m_auth->addTo(m_router);
    m_sync = std::make_unique<SyncRoutes>(SyncRoutes::Context{
        .database = database,
        .clock = clock,
        .work = m_work,
        .maxBodyBytes = limits.maxBodyBytes,
        .bytesPerAccount = m_config.storage.syncBytesPerAccount,
        .lifetime = m_lifetime,
    });
    m_sync->addTo(m_router);
    QCoro::connect(m_sync->sweep(), this, [] {});
    m_memeBackup = std::make_unique<MemeBackupRoutes>(MemeBackupRoutes::Context{
        .database = database,
        .clock = clock,
        .work = m_work,
        .maxBodyBytes = limits.maxBodyBytes,
        .filesPerAccount = m_config.storage.memeBackupFilesPerAccount,
        .bytesPerAccount = m_config.storage.memeBackupBytesPerAccount,
        .lifetime = m_lifetime,
    });
    m_memeBackup->addTo(m_router);
    QCoro::connect(m_memeBackup->dropOrphanPieces(), this, [] {});
    m_community = std::make_unique<CommunityRoutes>(CommunityRoutes::Context{
        .database = database,
        .clock = clock,
        .work = m_work,
        .maxBodyBytes = limits.maxBodyBytes,
        .submissionsPerHour = m_config.storage.submissionsPerHour,
        .lifetime = m_lifetime,
    });
    m_community->addTo(m_router);
    m_upstream = std::make_unique<UpstreamClient>(m_config.models, m_lookups);
    const ModelRouteContext models{
        .database = database,
        .clock = clock,
        .work = m_work,
        .upstream = *m_upstream,
        .lifetime = m_lifetime,
    };
    m_lanes = std::make_unique<ModelLaneRoutes>(models);
    m_lanes->addTo(m_router);
    m_notes = std::make_unique<NotesRoutes>(models);
    m_notes->addTo(m_router);
    m_classroom = std::make_unique<ClassroomRoutes>(ClassroomRoutes::Context{
        .database = database,
        .clock = clock,
        .maxBodyBytes = limits.maxBodyBytes,
    });
    m_classroom->addTo(m_router);
    if (m_config.models.servesLane(QStringLiteral("notes")) && !AudioTranscoder::isAvailable())
        rurezLog(QStringLiteral("meeting audio is refused"),
                 QStringLiteral("this FFmpeg has no libmp3lame encoder"));
    // Armed by a request and not again until the next: an idle server is never woken to purge, and
    // rows expired while it was idle wait for it to serve again.
    m_purgeTimer->setSingleShot(true);
    m_purgeTimer->setInterval(kPurgeIntervalMs);
    connect(m_purgeTimer, &QTimer::timeout, this, [this] { QCoro::connect(purgeExpired(), this, [] {}); });
}

WobblefenServer::~WobblefenServer() {
    // Requests still waiting on a provider resume now, see the server gone, and stop. A wait on a
    // reply resumes from a call posted to the reply, which would be dropped with the reply: it is
    // delivered here, while the replies still exist.
    m_lifetime.end();
    // Database work under way ends first; work still waiting is refused.
    m_database.reset();
    // A provider's requests go with it, and their waiters resume as they go, while the routes
    // they resume into still exist.
    qDeleteAll(std::exchange(m_providers, {}));
    // The connections go before the routes they call.
    delete m_listener;
}

bool WobblefenServer::start(QString* error) {
    HttpListener::Settings settings;
    settings.limits.idleTimeoutMs = milliseconds(m_config.limits.idleTimeoutSeconds);
    settings.limits.headTimeoutMs = milliseconds(m_config.limits.headTimeoutSeconds);
    settings.limits.bodyTimeoutMs = milliseconds(m_config.limits.bodyTimeoutSeconds);
    settings.connectionsPerAddress = m_config.limits.connectionsPerAddress;
    settings.maxBufferedBytes = m_config.limits.maxBufferedBytes;
    settings.unlimited = [this](const QHostAddress& address) { return m_config.isTrustedProxy(address); };
    if (m_config.servesTls()) {
        settings.tls = TlsContext::load(m_config.tlsCertificatePath, m_config.tlsKeyPath, error);
        if (!settings.tls)
            return false;
    }
    auto* listener = new HttpListener(std::move(settings), *this, m_lifetime, this);
    // Qt's default backlog of 50 drops part of a burst of new connections, and those clients only
    // try again a second later.
    listener->setListenBacklogSize(kListenBacklog);
    if (!listener->listen(m_config.address, m_config.port)) {
        *error = listener->errorString();
        delete listener;
        return false;
    }
    delete m_listener;
    m_listener = listener;
    m_port = listener->serverPort();
    return true;
}

void WobblefenServer::stopServing() {
    m_purgeTimer->stop();
    if (!m_listener) {
        QMetaObject::invokeMethod(this, &WobblefenServer::stopped, Qt::QueuedConnection);
        return;
    }
    connect(m_listener, &HttpListener::finished, this, &WobblefenServer::stopped, Qt::UniqueConnection);
    m_listener->stopServing();
}

void WobblefenServer::cutDatabaseWork() {
    m_database->cutWork();
}

HttpListener::Stats WobblefenServer::connectionStats() const {
    return m_listener ? m_listener->stats() : HttpListener::Stats();
}

QCoro::Task<void> WobblefenServer::purgeExpired() {
    try {
        auto work = m_database->write([now = m_clock.now()](Database& db) {
            const SnapshotClock clock(now);
            SessionStore(db, clock).purgeExpired();
            RateLimiter(db, clock).purgeOld();
            ModelUsageStore(db, clock).purgeOld();
            return db.clockFloor();
        });
        const std::optional<qint64> floor = co_await std::move(work);
        if (floor && floor != std::exchange(m_clockFloorSeen, floor))
            rurezLog(QStringLiteral(
                "an instance of 7b5e259 (the build that keeps a clock floor in this SQLite file) is serving "
                "on it: stop it, as to it every session, code and flow this build writes has expired and its "
                "purge deletes them, signing everyone out"));
    } catch (const DatabaseError& e) {
        rurezLog(QStringLiteral("purge failed"), e.description());
    } catch (const ServerStopping&) {
    }
}

QHostAddress WobblefenServer::clientAddress(const QHostAddress& peer,
                                            const QList<HttpHeader>& headers) const {
    QHostAddress client = plainAddress(peer);
    if (!m_config.isTrustedProxy(client))
        return client;
    // Each trusted proxy appends the address it heard from; the first untrusted one from the
    // right is the client, and anything left of it may be made up.
    QList<QByteArray> hops;
    for (const auto& [name, value] : headers) {
        if (name.compare("X-Forwarded-For", Qt::CaseInsensitive) == 0)
            hops += value.split(',');
    }
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        QHostAddress hop;
        if (!hop.setAddress(QString::fromLatin1(hops[i].trimmed())))
            return client;
        client = plainAddress(hop);
        if (!m_config.isTrustedProxy(client))
            return client;
    }
    return client;
}

QString WobblefenServer::routeNameOf(const QByteArray& method, const QString& encodedPath,
                                     Router::Match* match) const {
    const std::optional<QString> below = pathBelowPrefix(m_config.pathPrefix, encodedPath);
    if (!below)
        return kNoRoute;
    *match = m_router.match(method == "HEAD" ? QByteArray("GET") : method, *below);
    if (!match->route)
        return kNoRoute;
    return m_config.pathPrefix + match->route->pattern;
}

QString WobblefenServer::routeName(const QByteArray& method, const QByteArray& path) const {
    Router::Match match;
    return routeNameOf(method, QString::fromLatin1(path), &match);
}

QCoro::Task<Screening> WobblefenServer::screen(RequestHead head, std::optional<SessionAccount> recent) {
    Router::Match match;
    routeNameOf(head.method, QString::fromLatin1(head.path), &match);
    if (match.badPath)
        co_return Screening{badPath(match), {}};
    // Nothing would take the body.
    if (head.contentLength > 0 && !match.route && !(head.method == "OPTIONS" && head.path == "*"))
        co_return Screening{noRoute(match), {}};
    const qint64 limit = match.route ? match.route->maxBodyBytes : m_config.limits.maxBodyBytes;
    if (head.contentLength > limit)
        co_return Screening{ServerResponse::error(413, kTooLarge), {}};
    Screening screening;
    // A body is only read once it is known whose it is.
    if (head.contentLength > 0 && match.route && match.route->signedIn) {
        ServerRequest request;
        request.headers = head.headers;
        const std::optional<QString> token = request.bearerToken();
        // A small body under the token the database named a session on this connection a moment
        // ago is read without asking again: its route asks anyway before it changes anything, and a
        // token refused there is asked of the database afresh for the next body.
        if (recent && token == recent->token && head.contentLength <= kRecentSessionAccountBodyBytes) {
            screening.account = recent->accountID;
            if (match.route->unavailable)
                screening.refusal = match.route->unavailable(head.headers);
            co_return screening;
        }
        auto work = m_database->read(
            [token, now = m_clock.now()](Database& db) { return requestAccount(db, now, token); });
        std::optional<std::variant<QString, ServerResponse>> account;
        try {
            account = co_await std::move(work);
        } catch (const DatabaseUnavailable&) {
        } catch (const ResourceShortage&) {
            co_return Screening{busy(), {}};
        }
        if (!account)
            co_return Screening{databaseUnavailable(), {}};
        if (const auto* refusal = std::get_if<ServerResponse>(&*account))
            co_return Screening{*refusal, {}};
        screening.account = std::get<QString>(*account);
        if (token)
            screening.checked = SessionAccount{*token, screening.account};
    }
    // A body is only read for a route that can serve it.
    if (head.contentLength > 0 && match.route && match.route->unavailable)
        screening.refusal = match.route->unavailable(head.headers);
    co_return screening;
}

QCoro::Task<ServerResponse> WobblefenServer::answer(IncomingRequest incoming) {
    if (incoming.head.method == "OPTIONS" && incoming.head.path == "*")
        co_return serverOptions();
    const Lifetime lifetime = m_lifetime;
    const QString encodedPath = QString::fromLatin1(incoming.head.path);
    ServerRequest request;
    request.method = incoming.head.method;
    request.path = pathBelowPrefix(m_config.pathPrefix, encodedPath).value_or(QString());
    request.query = QUrlQuery(QString::fromLatin1(incoming.head.query));
    request.headers = std::move(incoming.head.headers);
    request.body = std::move(incoming.body);
    request.client = clientAddress(incoming.peer, request.headers);
    request.connection = incoming.connection;
    request.bodyCharge = std::move(incoming.bodyCharge);
    Router::Match match;
    routeNameOf(request.method, encodedPath, &match);
    request.parameters = match.parameters;

    std::optional<ServerResponse> response;
    try {
        response = co_await respond(std::move(request), match);
    } catch (...) {
        if (lifetime.alive())
            rurezLog(QStringLiteral("request failed"), describeException(std::current_exception()));
    }
    if (!response)
        response = ServerResponse::error(500, QStringLiteral("Something went wrong on the server"));
    co_return *response;
}

ServerResponse WobblefenServer::serverOptions() const {
    QList<QByteArray> methods;
    for (const Route& route : m_router.routes()) {
        for (const QByteArray& method : {route.method, QByteArray(route.method == "GET" ? "HEAD" : "")}) {
            if (!method.isEmpty() && !methods.contains(method))
                methods.append(method);
        }
    }
    std::sort(methods.begin(), methods.end());
    ServerResponse response;
    response.status = 200;
    response.withHeader("Allow", methods.join(", "));
    return response;
}

QCoro::Task<ServerResponse> WobblefenServer::answerDirectly(RequestHead head, QByteArray body) {
    auto screening = screen(head, std::nullopt);
    if (std::optional<ServerResponse> refusal = (co_await std::move(screening)).refusal)
        co_return *refusal;
    IncomingRequest incoming{std::move(head), std::move(body), QHostAddress(QHostAddress::LocalHost), nullptr,
                             nullptr};
    co_return co_await answer(std::move(incoming));
}

QCoro::Task<ServerResponse> WobblefenServer::respond(ServerRequest request, Router::Match match) {
    if (match.badPath)
        co_return badPath(match);
    if (!match.route)
        co_return noRoute(match);
    if (!m_purgeTimer->isActive())
        m_purgeTimer->start();
    std::optional<ServerResponse> response;
    try {
        response = co_await respondTo(std::move(request), match);
    } catch (const DatabaseUnavailable&) {
        // The pool logged the break; each request refused for it is logged as served.
    } catch (const NoThreadForWork&) {
        response = busy();
    } catch (const ResourceShortage&) {
        // Each request refused for it is logged as served.
        response = busy();
    } catch (const StorageFull&) {
        // Each request refused for it is logged as served.
        response = ServerResponse::error(507, QStringLiteral("The server's storage is full"));
    }
    if (response)
        co_return *response;
    co_return databaseUnavailable();
}

QCoro::Task<ServerResponse> WobblefenServer::respondTo(ServerRequest request, Router::Match match) {
    if (match.route->rateLimited) {
        auto work = m_database->write([bucket = QString(QStringLiteral("auth ") + request.client.toString()),
                                       perMinute = m_config.limits.authRequestsPerMinute,
                                       now = m_clock.now()](Database& db) {
            const SnapshotClock clock(now);
            return RateLimiter(db, clock).hit(bucket, perMinute);
        });
        const RateLimiter::Verdict verdict = co_await std::move(work);
        if (!verdict.allowed) {
            ServerResponse response =
                ServerResponse::error(429, QStringLiteral("Too many requests \u2014 try again shortly"));
            response.withHeader("Retry-After", QByteArray::number(qMax(1, verdict.retryAfterSeconds)));
            co_return response;
        }
    }
    if (request.body.size() > match.route->maxBodyBytes)
        co_return ServerResponse::error(413, kTooLarge);
    co_return co_await match.route->handler(std::move(request));
}

} // namespace wobblefen::server
