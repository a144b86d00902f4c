#include "server/WobblefenServer.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "server/AudioTranscoder.h"
#include "server/AuthRoutes.h"
#include "server/ClassroomRoutes.h"
#include "server/CommunityRoutes.h"
#include "server/ConnectionGuard.h"
#include "server/MemeBackupRoutes.h"
#include "server/ModelLaneRoutes.h"
#include "server/ModelUsageStore.h"
#include "server/NotesRoutes.h"
#include "server/OpenIDProvider.h"
#include "server/RateLimiter.h"
#include "server/SessionStore.h"
#include "server/SyncRoutes.h"
#include "server/UpstreamClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpServerRequest>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace wobblefen::server {

namespace {

constexpr int kPurgeIntervalMs = 5 * 60 * 1000;
constexpr int kListenBacklog = 1024;
const QString kNoRoute = QStringLiteral("(no route)");
const QString kTooLarge = QStringLiteral("The request is too large");
// How long a client is asked to wait while the database cannot be reached (a restart takes a few
// seconds).
constexpr int kUnavailableRetrySeconds = 5;

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

QHostAddress plainAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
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

void logRequest(const QByteArray& method, const QString& route, int status, qint64 milliseconds,
                const QHostAddress& client) {
    rurezLog(QStringLiteral("served %1 %2 %3 in %4 ms to %5")
                 .arg(QString::fromLatin1(method), route)
                 .arg(status)
                 .arg(milliseconds)
                 .arg(client.toString()));
}

WobblefenServer::WobblefenServer(ServerConfig config, const Clock& clock, QObject* parent)
    : QAbstractHttpServer(parent), m_config(std::move(config)), m_clock(clock),
      m_network(new QNetworkAccessManager(this)), m_purgeTimer(new QTimer(this)) {
    Database::open(m_config.database)->migrate();
    m_database = std::make_unique<DatabasePool>(m_config.database, m_lifetime);
    // A provider's token and key endpoints answer directly; a redirect there is a failure.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    for (const ProviderConfig& provider : std::as_const(m_config.providers)) {
        if (provider.isConfigured())
            m_providers.insert(
                provider.name,
                new OpenIDProvider(provider, m_network, clock, m_config.limits.providerTimeoutSeconds, this));
    }
    m_auth = std::make_unique<AuthRoutes>(*this, m_providers, m_lifetime);
    m_auth->addTo(m_router);
    m_sync = std::make_unique<SyncRoutes>(*this, clock);
    m_sync->addTo(m_router);
    m_memeBackup = std::make_unique<MemeBackupRoutes>(*this, clock, m_lifetime);
    m_memeBackup->addTo(m_router);
    m_community = std::make_unique<CommunityRoutes>(*this, clock, m_lifetime);
    m_community->addTo(m_router);
    m_upstream = std::make_unique<UpstreamClient>(m_config.models);
    m_lanes = std::make_unique<ModelLaneRoutes>(*this, *m_upstream, clock, m_lifetime);
    m_lanes->addTo(m_router);
    m_notes = std::make_unique<NotesRoutes>(*this, *m_upstream, clock, m_lifetime);
    m_notes->addTo(m_router);
    m_classroom = std::make_unique<ClassroomRoutes>(*this);
    m_classroom->addTo(m_router);
    if (m_config.models.servesLane(QStringLiteral("notes")) && !AudioTranscoder::isAvailable())
        rurezLog(QStringLiteral("meeting audio is refused"),
                 QStringLiteral("this FFmpeg has no libmp3lame encoder"));
    m_purgeTimer->setInterval(kPurgeIntervalMs);
    connect(m_purgeTimer, &QTimer::timeout, this, [this] { QCoro::connect(purgeExpired(), this, [] {}); });
    m_purgeTimer->start();
}

WobblefenServer::~WobblefenServer() {
    // Requests still waiting on a provider resume now, see the server gone, and stop. A wait on a
    // reply resumes from a call posted to the reply, which would be dropped with the reply: it is
    // delivered here, while the replies still exist.
    m_lifetime.end();
    // Database work under way ends first; work still waiting is refused.
    m_database.reset();
    const QList<QNetworkReply*> replies = m_network->findChildren<QNetworkReply*>();
    QList<QPointer<QNetworkReply>> waiting;
    for (QNetworkReply* reply : replies) {
        waiting.append(reply);
        reply->abort();
    }
    for (const QPointer<QNetworkReply>& reply : waiting) {
        if (reply)
            QCoreApplication::sendPostedEvents(reply.data(), QEvent::MetaCall);
    }
}

bool WobblefenServer::start(QString* error) {
    const ConnectionState::Limits limits{m_config.limits.maxRequestBytes,
                                         m_config.limits.idleTimeoutSeconds * 1000,
                                         [this](const QByteArray& head) { return bodyLimitOf(head); }};
    const auto refuse = [this](QTcpSocket* socket, int status, const QByteArray& requestStart) {
        refuseOversized(socket, status, requestStart);
    };
    QTcpServer* listener = nullptr;
    if (m_config.servesTls()) {
        QFile certificateFile(m_config.tlsCertificatePath);
        QFile keyFile(m_config.tlsKeyPath);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the TLS certificate or key file cannot be read");
            return false;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            *error = QStringLiteral("the TLS certificate or key is not valid PEM");
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new GuardedSslServer(limits, refuse, this);
        ssl->setSslConfiguration(tls);
        listener = ssl;
    } else {
        listener = new GuardedTcpServer(limits, refuse, this);
    }
    // Qt's default backlog of 50 drops part of a burst of new connections, and those clients only
    // try again a second later.
    listener->setListenBacklogSize(kListenBacklog);
    if (!listener->listen(m_config.address, m_config.port)) {
        *error = listener->errorString();
        delete listener;
        return false;
    }
    bind(listener);
    m_port = listener->serverPort();
    return true;
}

QCoro::Task<void> WobblefenServer::purgeExpired() {
    try {
        auto work = m_database->write([now = m_clock.now()](Database& db) {
            const SnapshotClock clock(now);
            SessionStore(db, clock).purgeExpired();
            RateLimiter(db, clock).purgeOld();
            ModelUsageStore(db, clock).purgeOld();
        });
        co_await std::move(work);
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
    *match = m_router.match(method, *below);
    if (!match->route)
        return kNoRoute;
    return m_config.pathPrefix + match->route->pattern;
}

bool WobblefenServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QElapsedTimer started;
    started.start();
    ConnectionState* const connection = ConnectionState::of(socket);
    if (connection) {
        connection->requestRead();
        // A second request while the first is still being answered: answers would cross.
        if (connection->isBusy()) {
            socket->abort();
            return true;
        }
    }

    ServerRequest copy;
    copy.method = methodName(request.method());
    const QString encodedPath = request.url().path(QUrl::FullyEncoded);
    copy.path = pathBelowPrefix(m_config.pathPrefix, encodedPath).value_or(QString());
    copy.query = request.query();
    copy.headers = request.headers();
    copy.body = request.body();
    copy.client = clientAddress(request.remoteAddress(), copy.headers);
    copy.connection = socket;

    Router::Match match;
    const QString routeName = routeNameOf(copy.method, encodedPath, &match);
    copy.parameters = match.parameters;

    if (connection)
        connection->setBusy(true);
    QCoro::Task<void> task = serve(QPointer<QTcpSocket>(socket), makeResponder(request, socket),
                                   std::move(copy), match, routeName, started);
    QCoro::connect(std::move(task), this, [] {});
    return true;
}

void WobblefenServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, ServerResponse::error(404, QStringLiteral("Not found")));
}

QCoro::Task<ServerResponse> WobblefenServer::respond(ServerRequest request, Router::Match match) {
    if (!match.route) {
        co_return match.otherMethod ? ServerResponse::error(405, QStringLiteral("Method not allowed"))
                                    : ServerResponse::error(404, QStringLiteral("Not found"));
    }
    std::optional<ServerResponse> response;
    try {
        response = co_await respondTo(std::move(request), match);
    } catch (const DatabaseUnavailable&) {
        // The pool logged the break; each request refused for it is logged as served.
    }
    if (response)
        co_return *response;
    ServerResponse unavailable = ServerResponse::error(
        503, QStringLiteral("The server's database is unavailable \u2014 try again shortly"));
    unavailable.withHeader("Retry-After", QByteArray::number(kUnavailableRetrySeconds));
    co_return unavailable;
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

QCoro::Task<ServerResponse> WobblefenServer::answer(ServerRequest request, QString encodedPath) {
    request.path = pathBelowPrefix(m_config.pathPrefix, encodedPath).value_or(QString());
    Router::Match match;
    routeNameOf(request.method, encodedPath, &match);
    request.parameters = match.parameters;
    co_return co_await respond(std::move(request), match);
}

QCoro::Task<void> WobblefenServer::serve(QPointer<QTcpSocket> socket, QHttpServerResponder responder,
                                         ServerRequest request, Router::Match match, QString routeName,
                                         QElapsedTimer started) {
    const Lifetime lifetime = m_lifetime;
    const QByteArray method = request.method;
    const QHostAddress client = request.client;
    ServerResponse response;
    try {
        response = co_await respond(std::move(request), match);
    } catch (...) {
        if (!lifetime.alive())
            co_return;
        rurezLog(QStringLiteral("request failed"), describeException(std::current_exception()));
        response = ServerResponse::error(500, QStringLiteral("Something went wrong on the server"));
    }
    if (!lifetime.alive())
        co_return;
    if (response.stream) {
        co_await sendStream(std::move(socket), std::move(responder), std::move(response), method, routeName,
                            client, started);
        co_return;
    }
    if (ConnectionState* const connection = ConnectionState::of(socket.data()))
        connection->setBusy(false);
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        write(responder, response);
    logRequest(method, routeName, response.status, started.elapsed(), client);
}

QCoro::Task<void> WobblefenServer::sendStream(QPointer<QTcpSocket> socket, QHttpServerResponder responder,
                                              ServerResponse response, QByteArray method, QString routeName,
                                              QHostAddress client, QElapsedTimer started) {
    const Lifetime lifetime = m_lifetime;
    const std::shared_ptr<StreamedBody> body = response.stream;
    const auto connected = [&socket] { return socket && socket->state() == QAbstractSocket::ConnectedState; };
    if (connected()) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
        if (!response.contentType.isEmpty())
            responder.writeHeader("Content-Type", response.contentType);
        responder.writeHeader("Transfer-Encoding", "chunked");
        responder.writeHeader("Cache-Control", "no-store");
        responder.writeHeader("X-Content-Type-Options", "nosniff");
        for (const HttpHeader& header : response.headers)
            responder.writeHeader(header.first, header.second);
        // Ends the head, so the client has it before the first piece.
        responder.writeBody(QByteArray());
    }
    std::optional<QString> cut;
    for (;;) {
        if (!connected()) {
            body->cancel();
            break;
        }
        std::optional<QByteArray> piece;
        try {
            piece = co_await body->next();
        } catch (...) {
            cut = describeException(std::current_exception());
        }
        if (!lifetime.alive())
            co_return;
        if (cut || !piece)
            break;
        if (!piece->isEmpty() && connected()) {
            QByteArray chunk = QByteArray::number(piece->size(), 16);
            chunk += "\r\n";
            chunk += *piece;
            chunk += "\r\n";
            responder.writeBody(chunk);
        }
    }
    if (cut) {
        rurezLog(QStringLiteral("stream cut"), *cut);
        // A reset, not an orderly close: the client must not take the cut for the end.
        if (connected()) {
            socket->flush();
            const linger resetOnClose{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                         sizeof resetOnClose);
            socket->abort();
        }
    } else if (connected()) {
        responder.writeBody(QByteArrayLiteral("0\r\n\r\n"));
    }
    if (ConnectionState* const connection = ConnectionState::of(socket.data()))
        connection->setBusy(false);
    logRequest(method, routeName, response.status, started.elapsed(), client);
}

void WobblefenServer::write(QHttpServerResponder& responder, const ServerResponse& response) {
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    if (!response.contentType.isEmpty())
        responder.writeHeader("Content-Type", response.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    // Replies carry tokens and account details: no cache keeps them.
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    for (const HttpHeader& header : response.headers)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(response.body);
}

qint64 WobblefenServer::bodyLimitOf(const QByteArray& head) const {
    const QList<QByteArray> words = head.left(head.indexOf('\n')).split(' ');
    QByteArray target = words.value(1);
    target = target.left(target.indexOf('?') >= 0 ? target.indexOf('?') : target.size());
    Router::Match match;
    routeNameOf(words.value(0).trimmed(), QString::fromLatin1(target), &match);
    return match.route ? match.route->maxBodyBytes : m_config.limits.maxBodyBytes;
}

void WobblefenServer::refuseOversized(QTcpSocket* socket, int status, const QByteArray& requestStart) {
    // The request line, as far as it came: "<method> <target> HTTP/1.1".
    const QList<QByteArray> words = requestStart.left(requestStart.indexOf('\n')).split(' ');
    const QByteArray method = words.value(0).trimmed();
    QByteArray target = words.value(1);
    target = target.left(target.indexOf('?') >= 0 ? target.indexOf('?') : target.size());
    Router::Match match;
    const QString routeName = routeNameOf(method, QString::fromLatin1(target), &match);

    const ServerResponse refusal = ServerResponse::error(
        status, status == 431   ? QStringLiteral("The request head is too large")
                : status == 411 ? QStringLiteral("The request must give the length of its body")
                                : kTooLarge);
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status);
    bytes += "\r\nContent-Type: " + refusal.contentType;
    bytes += "\r\nContent-Length: " + QByteArray::number(refusal.body.size());
    bytes += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + refusal.body;
    // What the refused request shows of its head; a forwarded address further down is not seen.
    QList<HttpHeader> headers;
    for (const QByteArray& line : requestStart.split('\n').mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QHostAddress client = clientAddress(socket->peerAddress(), headers);
    if (ConnectionState* const connection = ConnectionState::of(socket))
        connection->respondAndClose(bytes);
    logRequest(method.isEmpty() ? QByteArray("-") : method, routeName, status, 0, client);
}

} // namespace wobblefen::server
