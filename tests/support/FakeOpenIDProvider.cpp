#include "support/FakeOpenIDProvider.h"

#include "account/Pkce.h"
#include "core/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace wobblefen::test {

namespace {

const QString kKeyId = QStringLiteral("fake-key-1");

// Two RSA keys for the whole test process: making them is the slow part.
struct SigningKeys {
    EVP_PKEY* published = EVP_RSA_gen(2048);
    EVP_PKEY* foreign = EVP_RSA_gen(2048);

    static const SigningKeys& instance() {
        static const SigningKeys keys;
        return keys;
    }

    QByteArray parameter(const char* name) const {
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(published, name, &value);
        QByteArray bytes(BN_num_bytes(value), '\0');
        BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(value);
        return bytes;
    }
};

QByteArray signWith(EVP_PKEY* key, const QByteArray& input) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.constData()),
                       size_t(input.size())) == 1) {
        signature.resize(qsizetype(length));
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()));
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(context);
    return signature;
}

QByteArray part(const QJsonObject& object) {
    return Pkce::base64Url(QJsonDocument(object).toJson(QJsonDocument::Compact)).toLatin1();
}

ScriptedResponse oauthError(const char* error) {
    return ScriptedResponse::withJson(400,
                                      QJsonObject{{QStringLiteral("error"), QString::fromLatin1(error)}});
}

} // namespace

FakeOpenIDProvider::FakeOpenIDProvider(const Clock& clock)
    : m_clock(clock), m_http(std::make_unique<LoopbackHttpServer>()) {
    SigningKeys::instance();
    m_http->setHandler([this](const RecordedRequest& request) { return handle(request); });
}

FakeOpenIDProvider::~FakeOpenIDProvider() = default;

QString FakeOpenIDProvider::issuer() const {
    return m_http->url().toString(QUrl::FullyEncoded);
}

server::ProviderConfig FakeOpenIDProvider::config(const QString& name) const {
    server::ProviderConfig config;
    config.name = name;
    config.issuer = issuer();
    config.authorizationEndpoint = m_http->url(QStringLiteral("/authorize"));
    config.tokenEndpoint = m_http->url(QStringLiteral("/token"));
    config.jwksUri = m_http->url(QStringLiteral("/jwks"));
    config.clientId = kClientId;
    config.extraAudiences = QStringList{kNativeClientId};
    config.clientSecret = kClientSecret;
    return config;
}

void FakeOpenIDProvider::setUser(const QString& subject, std::optional<QString> email) {
    m_subject = subject;
    m_email = std::move(email);
}

ScriptedResponse FakeOpenIDProvider::handle(const RecordedRequest& request) {
    const QUrl target(QStringLiteral("http://fake") + QString::fromLatin1(request.path));
    if (request.method == "GET" && target.path() == QLatin1String("/authorize"))
        return authorize(QUrlQuery(target));
    if (request.method == "POST" && target.path() == QLatin1String("/token")) {
        ++m_tokenRequests;
        if (m_tokenStatus == -1)
            return ScriptedResponse::silent();
        if (m_tokenStatus != 0)
            return ScriptedResponse::withBody(m_tokenStatus, "{}", "application/json");
        return token(QUrlQuery(QString::fromLatin1(request.body)));
    }
    if (request.method == "GET" && target.path() == QLatin1String("/jwks")) {
        ++m_keyRequests;
        const SigningKeys& keys = SigningKeys::instance();
        const QJsonObject key{{QStringLiteral("kty"), QStringLiteral("RSA")},
                              {QStringLiteral("use"), QStringLiteral("sig")},
                              {QStringLiteral("alg"), QStringLiteral("RS256")},
                              {QStringLiteral("kid"), kKeyId},
                              {QStringLiteral("n"), Pkce::base64Url(keys.parameter(OSSL_PKEY_PARAM_RSA_N))},
                              {QStringLiteral("e"), Pkce::base64Url(keys.parameter(OSSL_PKEY_PARAM_RSA_E))}};
        return ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("keys"), QJsonArray{key}}});
    }
    return ScriptedResponse::withBody(404, "not found");
}

ScriptedResponse FakeOpenIDProvider::authorize(const QUrlQuery& query) {
    const auto item = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    if (item("response_type") != QLatin1String("code") || item("client_id") != kClientId ||
        item("code_challenge_method") != QLatin1String("S256") || item("redirect_uri").isEmpty() ||
        item("state").isEmpty() || !item("scope").split(u' ').contains(QStringLiteral("openid")))
        return oauthError("invalid_request");
    const QString code = Pkce::randomToken(16);
    m_grants.insert(code,
                    Grant{item("redirect_uri"), item("nonce"), item("code_challenge"), m_subject, m_email});
    if (item("response_mode") == QLatin1String("form_post")) {
        // The page a browser posts back at once.
        const QString page =
            QStringLiteral("<form method=\"post\" action=\"%1\">"
                           "<input type=\"hidden\" name=\"code\" value=\"%2\">"
                           "<input type=\"hidden\" name=\"state\" value=\"%3\"></form>")
                .arg(item("redirect_uri").toHtmlEscaped(), code, item("state").toHtmlEscaped());
        return ScriptedResponse::withBody(200, page.toUtf8(), "text/html");
    }
    QUrl back(item("redirect_uri"));
    QUrlQuery backQuery(back);
    backQuery.addQueryItem(QStringLiteral("code"), code);
    backQuery.addQueryItem(QStringLiteral("state"),
                           QString::fromLatin1(QUrl::toPercentEncoding(item("state"))));
    back.setQuery(backQuery);
    return ScriptedResponse::withBody(302, QByteArray()).header("Location", back.toEncoded());
}

ScriptedResponse FakeOpenIDProvider::token(const QUrlQuery& form) {
    const auto item = [&form](const char* name) {
        return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    if (item("grant_type") != QLatin1String("authorization_code") || item("client_id") != kClientId ||
        item("client_secret") != kClientSecret)
        return oauthError("invalid_client");
    // Codes are one-time: a replayed one is refused like an unknown one.
    const auto grant = m_grants.constFind(item("code"));
    if (grant == m_grants.constEnd())
        return oauthError("invalid_grant");
    const Grant found = *grant;
    m_grants.erase(grant);
    if (found.redirectUri != item("redirect_uri") || !Pkce::verifies(item("code_verifier"), found.challenge))
        return oauthError("invalid_grant");

    TokenChanges changes = m_changes;
    if (!changes.nonce)
        changes.nonce = found.nonce;
    QJsonObject identity{{QStringLiteral("sub"), found.subject}};
    if (found.email)
        identity.insert(QStringLiteral("email"), *found.email);
    for (auto it = changes.extraClaims.begin(); it != changes.extraClaims.end(); ++it)
        identity.insert(it.key(), it.value());
    changes.extraClaims = identity;
    return ScriptedResponse::withJson(
        200, QJsonObject{{QStringLiteral("id_token"), QString::fromLatin1(makeIdToken(changes))},
                         {QStringLiteral("access_token"), QStringLiteral("fake-access")},
                         {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                         {QStringLiteral("expires_in"), 3600}});
}

QByteArray FakeOpenIDProvider::makeIdToken(const TokenChanges& changes, const QString& audience) const {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    QJsonObject claims{{QStringLiteral("iss"), changes.issuer.value_or(issuer())},
                       {QStringLiteral("aud"), changes.audience.value_or(audience)},
                       {QStringLiteral("sub"), m_subject},
                       {QStringLiteral("iat"), now},
                       {QStringLiteral("exp"), now + changes.expiresIn.value_or(3600)}};
    if (m_email) {
        claims.insert(QStringLiteral("email"), *m_email);
        claims.insert(QStringLiteral("email_verified"), true);
    }
    if (changes.nonce)
        claims.insert(QStringLiteral("nonce"), *changes.nonce);
    for (auto it = changes.extraClaims.begin(); it != changes.extraClaims.end(); ++it)
        claims.insert(it.key(), it.value());
    const QJsonObject header{{QStringLiteral("alg"), changes.algorithm.value_or(QStringLiteral("RS256"))},
                             {QStringLiteral("kid"), kKeyId},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    QByteArray token = sign(header, claims, changes.foreignKey);
    if (changes.tamperedSignature) {
        // Flip a bit in the middle of the signature part.
        const qsizetype at = token.lastIndexOf('.') + 10;
        token[at] = token[at] == 'A' ? 'B' : 'A';
    }
    return token;
}

QByteArray FakeOpenIDProvider::sign(const QJsonObject& header, const QJsonObject& claims,
                                    bool foreignKey) const {
    const SigningKeys& keys = SigningKeys::instance();
    const QByteArray input = part(header) + '.' + part(claims);
    const QByteArray signature = signWith(foreignKey ? keys.foreign : keys.published, input);
    return input + '.' + Pkce::base64Url(signature).toLatin1();
}

} // namespace wobblefen::test
