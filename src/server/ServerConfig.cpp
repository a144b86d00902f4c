#include "server/ServerConfig.h"

#include "core/Json.h"
#include "wire/EndpointPolicy.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <utility>

namespace wobblefen::server {

namespace {

// A day: longer waits would hold requests (and their memory) for no one.
constexpr int kMaxWaitSeconds = 86400;

void refuseUnknownKeys(const QJsonObject& object, const QString& where, const QStringList& known) {
    for (const QString& key : object.keys()) {
        if (!known.contains(key))
            throw DecodeError(QStringLiteral("%1: unknown setting \"%2\"").arg(where, key));
    }
}

QUrl urlSetting(const JsonReader& r, const QString& key, const QUrl& fallback, const QString& where) {
    const auto text = r.optString(key);
    if (!text)
        return fallback;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw DecodeError(QStringLiteral("%1.%2: expected an absolute URL").arg(where, key));
    return url;
}

ProviderConfig readProvider(const QString& name, const QJsonValue& value) {
    const QString where = QStringLiteral("providers.") + name;
    const JsonReader r(value, where);
    refuseUnknownKeys(r.object(), where,
                      {QStringLiteral("issuer"), QStringLiteral("authorizationEndpoint"),
                       QStringLiteral("tokenEndpoint"), QStringLiteral("jwksUri"), QStringLiteral("clientId"),
                       QStringLiteral("audiences"), QStringLiteral("responseMode")});
    ProviderConfig p = ProviderConfig::defaults(name);
    p.issuer = r.string(QStringLiteral("issuer"), p.issuer);
    p.authorizationEndpoint =
        urlSetting(r, QStringLiteral("authorizationEndpoint"), p.authorizationEndpoint, where);
    p.tokenEndpoint = urlSetting(r, QStringLiteral("tokenEndpoint"), p.tokenEndpoint, where);
    p.jwksUri = urlSetting(r, QStringLiteral("jwksUri"), p.jwksUri, where);
    p.clientId = r.string(QStringLiteral("clientId"), QString());
    p.extraAudiences = r.stringList(QStringLiteral("audiences"), QStringList());
    p.responseMode = r.string(QStringLiteral("responseMode"), p.responseMode);
    // The provider's keys decide who signs in: fetched in the clear, whoever is on the path could
    // swap them. Plain http only on this machine, as for the model service.
    for (const auto& [key, url] :
         {std::pair{QStringLiteral("authorizationEndpoint"), p.authorizationEndpoint},
          std::pair{QStringLiteral("tokenEndpoint"), p.tokenEndpoint},
          std::pair{QStringLiteral("jwksUri"), p.jwksUri}}) {
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("https") &&
            !(scheme == QLatin1String("http") && EndpointPolicy::isLoopbackHost(url.host())))
            r.fail(key, QStringLiteral("expected an https:// URL (plain http only for localhost)"));
    }
    if (!p.responseMode.isEmpty() && p.responseMode != QLatin1String("form_post"))
        r.fail(QStringLiteral("responseMode"), QStringLiteral("expected \"form_post\" or nothing"));
    return p;
}

DatabaseConfig readDatabase(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("database"));
    refuseUnknownKeys(r.object(), QStringLiteral("database"),
                      {QStringLiteral("engine"), QStringLiteral("path"), QStringLiteral("host"),
                       QStringLiteral("port"), QStringLiteral("name"), QStringLiteral("user"),
                       QStringLiteral("options"), QStringLiteral("connections"),
                       QStringLiteral("queueWaitSeconds"), QStringLiteral("statementTimeoutSeconds")});
    DatabaseConfig d;
    const QString engine = r.string(QStringLiteral("engine"), QStringLiteral("sqlite"));
    if (engine == QLatin1String("sqlite"))
        d.engine = DatabaseConfig::Engine::sqlite;
    else if (engine == QLatin1String("postgres"))
        d.engine = DatabaseConfig::Engine::postgres;
    else
        r.fail(QStringLiteral("engine"), QStringLiteral("expected \"sqlite\" or \"postgres\""));
    d.path = r.string(QStringLiteral("path"), QString());
    d.host = r.string(QStringLiteral("host"), QString());
    d.port = r.integer(QStringLiteral("port"), d.port);
    d.name = r.string(QStringLiteral("name"), QString());
    d.user = r.string(QStringLiteral("user"), QString());
    d.options = r.string(QStringLiteral("options"), QString());
    d.connections = r.integer(QStringLiteral("connections"), d.connections);
    if (d.connections < 1 || d.connections > DatabaseConfig::kMostConnections)
        r.fail(QStringLiteral("connections"),
               QStringLiteral("expected 1 to %1").arg(DatabaseConfig::kMostConnections));
    for (const auto& [key, setting] :
         {std::pair{QStringLiteral("queueWaitSeconds"), &d.queueWaitSeconds},
          std::pair{QStringLiteral("statementTimeoutSeconds"), &d.statementTimeoutSeconds}}) {
        *setting = r.integer(key, *setting);
        if (*setting < 1 || *setting > kMaxWaitSeconds)
            r.fail(key, QStringLiteral("expected 1 to %1").arg(kMaxWaitSeconds));
    }
    return d;
}

ServerLimits readLimits(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("limits"));
    refuseUnknownKeys(r.object(), QStringLiteral("limits"),
                      {QStringLiteral("maxBodyBytes"), QStringLiteral("maxRequestBytes"),
                       QStringLiteral("authRequestsPerMinute"), QStringLiteral("sessionDays"),
                       QStringLiteral("handoffCodeSeconds"), QStringLiteral("signInFlowSeconds"),
                       QStringLiteral("idleTimeoutSeconds"), QStringLiteral("headTimeoutSeconds"),
                       QStringLiteral("bodyTimeoutSeconds"), QStringLiteral("connectionsPerAddress"),
                       QStringLiteral("providerTimeoutSeconds"), QStringLiteral("shutdownGraceSeconds"),
                       QStringLiteral("maxBufferedBytes")});
    ServerLimits l;
    const auto positive = [&](const QString& key, qint64 fallback) {
        const qint64 v = r.integer64(key, fallback);
        if (v <= 0)
            r.fail(key, QStringLiteral("expected a positive number"));
        return v;
    };
    l.maxBodyBytes = positive(QStringLiteral("maxBodyBytes"), l.maxBodyBytes);
    l.maxRequestBytes = positive(QStringLiteral("maxRequestBytes"), l.maxRequestBytes);
    l.maxBufferedBytes = positive(QStringLiteral("maxBufferedBytes"), l.maxBufferedBytes);
    l.authRequestsPerMinute = int(positive(QStringLiteral("authRequestsPerMinute"), l.authRequestsPerMinute));
    l.sessionSeconds = positive(QStringLiteral("sessionDays"), l.sessionSeconds / 86400) * 86400;
    l.handoffCodeSeconds = positive(QStringLiteral("handoffCodeSeconds"), l.handoffCodeSeconds);
    l.signInFlowSeconds = positive(QStringLiteral("signInFlowSeconds"), l.signInFlowSeconds);
    const auto positiveInt = [&](const QString& key, int fallback) {
        return int(qMin<qint64>(positive(key, fallback), std::numeric_limits<int>::max()));
    };
    l.idleTimeoutSeconds = positiveInt(QStringLiteral("idleTimeoutSeconds"), l.idleTimeoutSeconds);
    l.headTimeoutSeconds = positiveInt(QStringLiteral("headTimeoutSeconds"), l.headTimeoutSeconds);
    l.bodyTimeoutSeconds = positiveInt(QStringLiteral("bodyTimeoutSeconds"), l.bodyTimeoutSeconds);
    l.connectionsPerAddress = positiveInt(QStringLiteral("connectionsPerAddress"), l.connectionsPerAddress);
    l.providerTimeoutSeconds =
        int(positive(QStringLiteral("providerTimeoutSeconds"), l.providerTimeoutSeconds));
    l.shutdownGraceSeconds = positiveInt(QStringLiteral("shutdownGraceSeconds"), l.shutdownGraceSeconds);
    return l;
}

StorageLimits readStorage(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("storage"));
    refuseUnknownKeys(r.object(), QStringLiteral("storage"),
                      {QStringLiteral("syncBytesPerAccount"), QStringLiteral("memeBackupFilesPerAccount"),
                       QStringLiteral("memeBackupBytesPerAccount"), QStringLiteral("submissionsPerHour")});
    StorageLimits s;
    const auto positive = [&](const QString& key, qint64 fallback) {
        const qint64 v = r.integer64(key, fallback);
        if (v <= 0)
            r.fail(key, QStringLiteral("expected a positive number"));
        return v;
    };
    s.syncBytesPerAccount = positive(QStringLiteral("syncBytesPerAccount"), s.syncBytesPerAccount);
    s.memeBackupFilesPerAccount =
        positive(QStringLiteral("memeBackupFilesPerAccount"), s.memeBackupFilesPerAccount);
    s.memeBackupBytesPerAccount =
        positive(QStringLiteral("memeBackupBytesPerAccount"), s.memeBackupBytesPerAccount);
    s.submissionsPerHour =
        int(qMin<qint64>(positive(QStringLiteral("submissionsPerHour"), s.submissionsPerHour),
                         std::numeric_limits<int>::max()));
    return s;
}

} // namespace

ServerConfig ServerConfig::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("settings"));
    refuseUnknownKeys(r.object(), QStringLiteral("settings"),
                      {QStringLiteral("address"), QStringLiteral("port"), QStringLiteral("pathPrefix"),
                       QStringLiteral("publicUrl"), QStringLiteral("database"), QStringLiteral("tls"),
                       QStringLiteral("trustedProxies"), QStringLiteral("providers"),
                       QStringLiteral("limits"), QStringLiteral("storage"), QStringLiteral("models")});
    ServerConfig c;
    if (const auto address = r.optString(QStringLiteral("address"))) {
        if (!c.address.setAddress(*address))
            r.fail(QStringLiteral("address"), QStringLiteral("expected an IP address"));
    }
    const int port = r.integer(QStringLiteral("port"), c.port);
    if (port < 0 || port > 65535)
        r.fail(QStringLiteral("port"), QStringLiteral("expected a port number"));
    c.port = quint16(port);
    c.pathPrefix = r.string(QStringLiteral("pathPrefix"), c.pathPrefix);
    if (c.pathPrefix.endsWith(u'/'))
        c.pathPrefix.chop(1);
    if (!c.pathPrefix.isEmpty() && !c.pathPrefix.startsWith(u'/'))
        r.fail(QStringLiteral("pathPrefix"), QStringLiteral("expected a path starting with \"/\""));
    c.publicUrl = urlSetting(r, QStringLiteral("publicUrl"), QUrl(), QStringLiteral("settings"));
    if (r.has(QStringLiteral("database")))
        c.database = readDatabase(r.object().value(QStringLiteral("database")));
    if (r.has(QStringLiteral("tls"))) {
        const JsonReader tls(r.object().value(QStringLiteral("tls")), QStringLiteral("tls"));
        refuseUnknownKeys(tls.object(), QStringLiteral("tls"),
                          {QStringLiteral("certificate"), QStringLiteral("key")});
        c.tlsCertificatePath = tls.string(QStringLiteral("certificate"));
        c.tlsKeyPath = tls.string(QStringLiteral("key"));
    }
    for (const QString& entry : r.stringList(QStringLiteral("trustedProxies"), QStringList())) {
        QPair<QHostAddress, int> subnet;
        if (entry.contains(u'/')) {
            subnet = QHostAddress::parseSubnet(entry);
        } else if (QHostAddress host; host.setAddress(entry)) {
            subnet = {host, host.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        }
        if (subnet.first.isNull())
            r.fail(QStringLiteral("trustedProxies"),
                   QStringLiteral("\"%1\" is not an address or subnet").arg(entry));
        c.trustedProxies.append(subnet);
    }
    if (r.has(QStringLiteral("providers"))) {
        const QJsonObject providers = r.objectValue(QStringLiteral("providers"));
        for (auto it = providers.begin(); it != providers.end(); ++it) {
            if (it.key() != QLatin1String("apple") && it.key() != QLatin1String("google"))
                throw DecodeError(QStringLiteral("providers: unknown provider \"%1\"").arg(it.key()));
            c.providers.insert(it.key(), readProvider(it.key(), it.value()));
        }
    }
    if (r.has(QStringLiteral("limits")))
        c.limits = readLimits(r.object().value(QStringLiteral("limits")));
    if (r.has(QStringLiteral("storage")))
        c.storage = readStorage(r.object().value(QStringLiteral("storage")));
    if (r.has(QStringLiteral("models")))
        c.models = ModelUpstreamConfig::fromJson(r.object().value(QStringLiteral("models")));
    return c;
}

void ServerConfig::applyEnvironment(const Environment& environment) {
    if (const auto password =
            environmentValue(environment, QStringLiteral("WOBBLEFEN_SERVER_DATABASE_PASSWORD")))
        database.password = *password;
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        const QString variable = QStringLiteral("WOBBLEFEN_SERVER_%1_CLIENT_SECRET").arg(it.key().toUpper());
        if (const auto secret = environmentValue(environment, variable))
            it->clientSecret = *secret;
    }
    models.applyEnvironment(environment);
}

QUrl ServerConfig::effectivePublicUrl(quint16 boundPort) const {
    if (!publicUrl.isEmpty())
        return publicUrl;
    QUrl url;
    url.setScheme(servesTls() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(boundPort);
    return url;
}

QString ServerConfig::backendBaseUrl(quint16 boundPort) const {
    QString base = effectivePublicUrl(boundPort).toString(QUrl::FullyEncoded);
    if (base.endsWith(u'/'))
        base.chop(1);
    return base + pathPrefix;
}

bool ServerConfig::isTrustedProxy(const QHostAddress& address) const {
    for (const auto& subnet : trustedProxies) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

} // namespace wobblefen::server
