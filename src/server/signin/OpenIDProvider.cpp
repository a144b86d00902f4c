#include "server/signin/OpenIDProvider.h"

#include "core/Clock.h"
#include "server/outbound/UpstreamConnection.h"
#include "server/outbound/UpstreamProgress.h"
#include "wire/Pkce.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QUrlQuery>

#include <cmath>

namespace wobblefen::server {

namespace {

constexpr qint64 kKeysFreshMs = 3600 * 1000;
// An unknown key id makes the keys load again, but not more often than this, so forged tokens
// cannot make the server hammer the provider.
constexpr qint64 kKeysReloadGapMs = 60 * 1000;
constexpr qint64 kMaxProviderReplyBytes = 1024 * 1024;

ProviderError invalid(const QString& why) {
    return ProviderError(ProviderError::Kind::invalidToken, why);
}

bool claimSaysFalse(const QJsonValue& value) {
    return (value.isBool() && !value.toBool()) ||
           (value.isString() && value.toString() == QLatin1String("false"));
}

} // namespace

OpenIDProvider::OpenIDProvider(ProviderConfig config, HostLookups& lookups, const Clock& clock,
                               int timeoutSeconds, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock), m_timeoutSeconds(timeoutSeconds),
      m_lookups(lookups), m_requests(new QObject(this)) {}

OpenIDProvider::~OpenIDProvider() {
    // Their waiters resume as they go, and see them gone.
    delete m_requests;
}

QUrl OpenIDProvider::authorizationUrl(const QString& redirectUri, const QString& state, const QString& nonce,
                                      const QString& codeChallenge) const {
    QUrl url = m_config.authorizationEndpoint;
    QUrlQuery query(url);
    const auto add = [&query](const QString& name, const QString& value) {
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("client_id"), m_config.clientId);
    add(QStringLiteral("redirect_uri"), redirectUri);
    add(QStringLiteral("scope"), QStringLiteral("openid email"));
    add(QStringLiteral("state"), state);
    add(QStringLiteral("nonce"), nonce);
    add(QStringLiteral("code_challenge"), codeChallenge);
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!m_config.responseMode.isEmpty())
        add(QStringLiteral("response_mode"), m_config.responseMode);
    url.setQuery(query);
    return url;
}

QCoro::Task<OpenIDProvider::Fetched> OpenIDProvider::fetch(QUrl url, std::optional<QByteArray> form,
                                                           SignInClient client) {
    const QString name = m_config.displayName();
    QList<HttpHeader> headers{{"Accept", "application/json"}};
    if (form)
        headers.append(HttpHeader("Content-Type", "application/x-www-form-urlencoded"));
    QByteArray head = upstreamRequestHead(form ? "POST" : "GET", url, headers, form ? form->size() : -1);
    // A redirect is no answer: the token and key endpoints answer directly. The whole answer comes
    // within the provider's time, however it sends.
    const QPointer<UpstreamConnection> request =
        new UpstreamConnection(url, std::move(head), form ? QByteArrayList{*form} : QByteArrayList(),
                               m_timeoutSeconds * 1000, UpstreamConnection::Deadline::answer, m_lookups,
                               QStringLiteral("address ") + client.address.toString(), m_requests);
    const auto owner = qScopeGuard([request] {
        if (request) {
            request->abort();
            request->deleteLater();
        }
    });
    // Nobody waits for the answer once the client has gone.
    request->abortWhenGone(client.connection);
    QByteArray body;
    // Only `name`, `request` and the parameters are used from here: the provider may be gone.
    while (request && !request->ended()) {
        body += request->read();
        if (body.size() > kMaxProviderReplyBytes)
            break;
        co_await UpstreamProgress(request.data());
    }
    if (request)
        body += request->read();
    const int status = request ? request->status().value_or(0) : 0;
    const QString peer = request ? request->peer() : url.authority();
    // Why, for the log: the transport's own words (a TLS failure's reason included).
    const QString why = request ? request->errorText() : QStringLiteral("the server is stopping");
    if (request && request->error() == UpstreamConnection::Error::noResource)
        throw ProviderError(
            ProviderError::Kind::busy,
            QStringLiteral(
                "the %1 sign-in service could not be reached for want of a thread or descriptor: %2")
                .arg(name, why));
    if (status == 0 || (request && request->error() != UpstreamConnection::Error::none &&
                        body.size() <= kMaxProviderReplyBytes))
        throw ProviderError(ProviderError::Kind::unreachable,
                            QStringLiteral("the %1 sign-in service could not be reached: %2")
                                .arg(name, why.isEmpty() ? QStringLiteral("no answer") : why));
    if (body.size() > kMaxProviderReplyBytes)
        throw ProviderError(ProviderError::Kind::unreachable,
                            QStringLiteral("the %1 sign-in service answered too much (%2)").arg(name, peer));
    if (status < 200 || status > 299)
        throw ProviderError(
            form ? ProviderError::Kind::refused : ProviderError::Kind::unreachable,
            QStringLiteral("the %1 sign-in service answered %2 (%3)").arg(name).arg(status).arg(peer));
    co_return Fetched{body, peer};
}

QCoro::Task<QByteArray> OpenIDProvider::redeemCode(QString code, QString codeVerifier, QString redirectUri,
                                                   SignInClient client) {
    QUrlQuery form;
    const auto add = [&form](const QString& name, const QString& value) {
        form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    add(QStringLiteral("code"), code);
    add(QStringLiteral("redirect_uri"), redirectUri);
    add(QStringLiteral("client_id"), m_config.clientId);
    if (!m_config.clientSecret.isEmpty())
        add(QStringLiteral("client_secret"), m_config.clientSecret);
    add(QStringLiteral("code_verifier"), codeVerifier);
    const QString name = m_config.displayName();
    const Fetched answer =
        co_await fetch(m_config.tokenEndpoint, form.query(QUrl::FullyEncoded).toLatin1(), client);
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    const QJsonValue idToken = document.object().value(QStringLiteral("id_token"));
    if (!idToken.isString() || idToken.toString().isEmpty())
        throw ProviderError(
            ProviderError::Kind::unreachable,
            QStringLiteral("the %1 sign-in service sent no ID token (%2)").arg(name, answer.peer));
    co_return idToken.toString().toLatin1();
}

QCoro::Task<void> OpenIDProvider::loadKeys(SignInClient client) {
    const QPointer<OpenIDProvider> self(this);
    const Fetched answer = co_await fetch(m_config.jwksUri, std::nullopt, client);
    if (!self)
        co_return;
    QMap<QString, RsaPublicKey> keys;
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("keys")).toArray()) {
        const QJsonObject key = entry.toObject();
        if (key.value(QStringLiteral("kty")).toString() != QLatin1String("RSA"))
            continue;
        const QJsonValue use = key.value(QStringLiteral("use"));
        if (!use.isUndefined() && use.toString() != QLatin1String("sig"))
            continue;
        bool nOk = false;
        bool eOk = false;
        RsaPublicKey rsa{Pkce::fromBase64Url(key.value(QStringLiteral("n")).toString().toLatin1(), &nOk),
                         Pkce::fromBase64Url(key.value(QStringLiteral("e")).toString().toLatin1(), &eOk)};
        if (nOk && eOk && !rsa.modulus.isEmpty() && !rsa.exponent.isEmpty())
            keys.insert(key.value(QStringLiteral("kid")).toString(), rsa);
    }
    if (keys.isEmpty())
        throw ProviderError(ProviderError::Kind::unreachable,
                            QStringLiteral("the %1 sign-in service published no keys (%2)")
                                .arg(m_config.displayName(), answer.peer));
    m_keys = keys;
    m_keysLoaded.start();
}

QCoro::Task<Identity> OpenIDProvider::verifyIdToken(QByteArray idToken, std::optional<QString> nonce,
                                                    QStringList audiences, SignInClient client) {
    const QPointer<OpenIDProvider> self(this);
    const std::optional<Jwt> token = Jwt::parse(idToken);
    if (!token)
        throw invalid(QStringLiteral("the ID token is malformed"));
    if (token->header.value(QStringLiteral("alg")).toString() != QLatin1String("RS256"))
        throw invalid(QStringLiteral("the ID token is not signed with RS256"));
    const QString kid = token->header.value(QStringLiteral("kid")).toString();

    if (m_keys.isEmpty() || !m_keysLoaded.isValid() || m_keysLoaded.elapsed() > kKeysFreshMs) {
        co_await loadKeys(client);
        if (!self)
            throw ProviderError(ProviderError::Kind::unreachable, QStringLiteral("the server is stopping"));
    }
    if (!m_keys.contains(kid) && m_keysLoaded.elapsed() > kKeysReloadGapMs) {
        co_await loadKeys(client);
        if (!self)
            throw ProviderError(ProviderError::Kind::unreachable, QStringLiteral("the server is stopping"));
    }
    std::optional<RsaPublicKey> key;
    if (m_keys.contains(kid))
        key = m_keys.value(kid);
    else if (kid.isEmpty() && m_keys.size() == 1)
        key = m_keys.first();
    if (!key)
        throw invalid(QStringLiteral("the ID token's signing key is unknown"));
    if (!verifyRs256(token->signingInput, token->signature, *key))
        throw invalid(QStringLiteral("the ID token's signature is wrong"));
    co_return checkClaims(*token, nonce, audiences);
}

Identity OpenIDProvider::checkClaims(const Jwt& token, const std::optional<QString>& nonce,
                                     const QStringList& audiences) const {
    const QJsonObject& claims = token.claims;
    if (claims.value(QStringLiteral("iss")).toString() != m_config.issuer)
        throw invalid(QStringLiteral("the ID token's issuer is wrong"));

    const QJsonValue aud = claims.value(QStringLiteral("aud"));
    QStringList tokenAudiences;
    if (aud.isString()) {
        tokenAudiences.append(aud.toString());
    } else {
        for (const QJsonValue& item : aud.toArray())
            tokenAudiences.append(item.toString());
    }
    bool audienceMatches = false;
    for (const QString& candidate : tokenAudiences)
        audienceMatches = audienceMatches || (!candidate.isEmpty() && audiences.contains(candidate));
    if (!audienceMatches)
        throw invalid(QStringLiteral("the ID token is meant for another client"));

    const double now = double(m_clock.now().toSecsSinceEpoch());
    const QJsonValue exp = claims.value(QStringLiteral("exp"));
    if (!exp.isDouble() || !std::isfinite(exp.toDouble()) || exp.toDouble() <= now)
        throw invalid(QStringLiteral("the ID token has expired"));
    const QJsonValue nbf = claims.value(QStringLiteral("nbf"));
    if (nbf.isDouble() && nbf.toDouble() > now)
        throw invalid(QStringLiteral("the ID token is not valid yet"));

    if (nonce && claims.value(QStringLiteral("nonce")).toString() != *nonce)
        throw invalid(QStringLiteral("the ID token's nonce is wrong"));

    Identity identity;
    identity.subject = claims.value(QStringLiteral("sub")).toString();
    if (identity.subject.isEmpty())
        throw invalid(QStringLiteral("the ID token names no subject"));
    const QString email = claims.value(QStringLiteral("email")).toString();
    if (!email.isEmpty() && !claimSaysFalse(claims.value(QStringLiteral("email_verified"))))
        identity.email = email;
    return identity;
}

} // namespace wobblefen::server
