#include "support/FakeOpenIDProvider.h"

#include "core/Clock.h"
#include "wire/Pkce.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace wobblefen::test {

namespace {

const QString kKeyId = QStringLiteral("fake-key-1");

// Two fixed RSA keys of the tests' own, made once with `openssl genpkey`: every test process used
// to make its pair, which cost more than most of the tests that use them.
const char kPublishedKey[] = "-----BEGIN PRIVATE KEY-----\n"
                             "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCXtzPQIT52QmEq\n"
                             "mzG+tc4KeUGWMKyQNr7CBnUxPzUG5mOoVJ1TmSjEv9ZZ/K8QO2prYiw/yPjqnHql\n"
                             "nuQotZWddtIWqt1dBPwZsnn1dNgofGqG5hl4isPRMJ7ZKKZ1vYOSzn3JCuuu9fhz\n"
                             "q3KjiGLCeUR8KHsKWZD13zNR/pWcUkqN6gFwXGR/pllW9hm9tKWLttDOnQM4f+qn\n"
                             "sOPqUsvSuXV7M+Uu5qZ3XrdTwnEfzLZPvUjBMr/Lfsfb5xlqw73IOX/qao6cjapx\n"
                             "OJpSXId7cpkT6qkHEZm9H8G9XzdSbqzYbDAxesnlI2D+S0iHPfwFhv/WcTukNge5\n"
                             "x+FEtc1rAgMBAAECggEANZF2NfLG/zKI5GZPtiqzSXdu9PzSsUjjKdbl4jGTI5CN\n"
                             "d44Izs+xWWby5GsX1P9ln+zV+t+XJB+EHp5vqQAUh7jAjUhfSMzNxrUB4u0StZjY\n"
                             "dDEipTE52s70B3EW9VOo9Vj7iNTWSryGsTDEFYG+fTQcPkp8xzbAvE/G6xic8siA\n"
                             "L22TU6e4yVOxBotE+CjxoXQz6vZ7Uz1nvgrk+CrxrygOuKLvn1oQQcp2jBVVDyNG\n"
                             "DjA/4XevbF8fYPGi9nIdPSkDQldV69c+KveI8Jtfy1VmqiSzPfQeOxY8UFrx8Lkk\n"
                             "NyU204VY4G05d0UzUmljpjI0JqOUqUuJ2JICR9gmgQKBgQDQXqeIOjDR4hayC23F\n"
                             "xfR3tgHJ3HXm+stmoE4K0PrMHlZmHyz0SyegxYrV5yLOlMdoWMTt3DjOttcUPtZT\n"
                             "QV6rg0b4JRL8d1AFqqljEMTihDv5PFyarVOwXScZnM9cNbrkQoFBnmN2ssmEQ4mI\n"
                             "bOcTwQNAC4JOIJZWKRVWuCRJOwKBgQC6ZUW3ugIxHaqfFWiau8/TF0TVCdhy0uqD\n"
                             "0E6XZQQqEz6p7OQcippuCxlPDbQcdAF8UzX5ySV56I0ye/9tnJ23x/993ZBMrahy\n"
                             "WQQWYAjWaO3DSw+F73RoCLNR5RhOCgm2Fb87p3H+Y7ajdiLbDo97uJzFI07rP2Jp\n"
                             "4AslrWvJkQKBgDYzGNLXiBFgBNVFIcWa6y8kWay/Oq/dNoE4W3R2zXXAwmqH23Kk\n"
                             "BefM2oMvPx+LFZ9vz7GrYd9rMeDjQ26eh1iHqjMruZeQFXGT5cGOABiHmu4GpHPb\n"
                             "d/RdFqmT32A13ao4HlUKNQcQFFjiFGk3IphB0W2cUMWvtkstHo7TESU3AoGBAKpn\n"
                             "6awFPvm+QH196gsERwSaUlBd1udq0gG+EAuyy3LX80MQkp9RS8vtE69FPPOCTtVl\n"
                             "kYQSE9P2+hc8a5G/TCV3j6l3RPQFE2mu3eDC3XF/rlcLqV5uQ0LVKXNmeajm3mf8\n"
                             "S79y3vGOIawhVc5k6mJWreRA2maRpRxcOnSwrkkxAoGAakD2i2GxmKUqQOPp5W0N\n"
                             "6sw54LBFn+Dum6kkia6/XTJRoRVMwsmRxNNSR1Hpw/iWM0HFXreUvxWu8kVHLvUX\n"
                             "wAAxXDhXMvF+xLe/nq8dAMrXYdf+44jppKe1IyzqIeBtXP67Uak/t6PInkscoeQ1\n"
                             "NZ5FsR5OutckE1hGMrE8RL0=\n"
                             "-----END PRIVATE KEY-----\n";
const char kForeignKey[] = "-----BEGIN PRIVATE KEY-----\n"
                           "MIIEugIBADANBgkqhkiG9w0BAQEFAASCBKQwggSgAgEAAoIBAQD1zgfi6+JrDDAI\n"
                           "WVkW+AzgRTDne5Tpyc3xv/Q7fav/C7vWOpIQ1Ta6M15zplRCWqHHGZb0Wdd5GMjE\n"
                           "ZI7wYpU0q9Rw6sADmiI19E17TUfmYV+a99sfYgMyIpIb8IL0rNuHpPj4jxFwEeuA\n"
                           "vpQTjlOLxBsH+5vn7rM1VMYE6gnN3aP8LvLGe4jxryJJC+bm+9+wmoz8X1M4HJh8\n"
                           "8zVKGgcv0dVYVMjgTsBVgwHL1EwyTtbYNMO8hhIcKElluUHNBwXxngIZi0/py4BM\n"
                           "SV1uaM8Funxm1wROzP/Q0ha27KOrtQTrExCrOWxItdiv3xwfaZYg6BE0sP+d5grt\n"
                           "62la6kHnAgMBAAECgf9O0xioJmqN0Sn3m9QCNEyXbiscEIVnZ0/ITxuJTbeRNw1/\n"
                           "XIX0ry4zAeSdetG7OKqQImez9FiSrakiFNQjToYQpyIj7zxO3zclg/WeDsjPGFJr\n"
                           "2aI6hokqfn3id9Crmc9e1PZXsvc57P8exBcyLkFfhJAB/1iSFCrRsnYvfsWNuFK9\n"
                           "1WY5/L4wwxcJcm2lLMB/6kCQJThjHTTSnblEpUscG+sgUaOOiWOdT5z8JjunjwQN\n"
                           "7D+KxXw/uQe6iq2jwdc1YKoTBtupp0W4w3aO0ymR1jhdSJW7OaVDFTdZcRl8GrEZ\n"
                           "ZyL1yuiCJ/X2cHAF2+4AgryQBAESp2AyeNYL5oECgYEA+vZgRXETn/FT5OcT0X6A\n"
                           "ZLDQBVdD4sXj7diK2KVmRzeEsva09UlYG97sr5QBUj0hUHCRjsmAFzSJoZUsEfH3\n"
                           "9yhOaWa/Uj6mi37Ct/czSq8w3CqckSmoEwxUl8t2k9g5OUZSTZD1QQ1aBAbpKs5I\n"
                           "w0HP4UGHyxyKIKrOR7beTtECgYEA+r0mvS7ty+/IsdVOZERMza9OuAwb0WJUXZ+d\n"
                           "mZbHrbm4G9s9z9HQDgPY4L0E7rChVk/r6ksEjuNCKmqJPru0nQAEjx9EoPA7SLgI\n"
                           "ABUyh0P6ioWlX6VwhRX32L7wzRXRXsIn+J2bAGse+IWPbE/n82D88AS2lX3Sf14F\n"
                           "HtYE4zcCgYArIDd+92WF8LSX+1WehHyP0QqOQGa8C4GVl8aUYCfpSRMWpeqG1Cm9\n"
                           "8Fr/+REZDsQwzIdW4C2Qz0hvafD+zHPuFxESb8Ok4HtCMXBIqMQ5q01cKD5re5sU\n"
                           "WuQWibJAycFbpEf0aFqc6Sx00LM01eoPE7ojXV12e9sIrhFwpW4iYQKBgC4vuXsP\n"
                           "se3m9WkMiaweiKc6q51rXZRsMG4ugLFR/OYbV7aJ5BDr7Q8n1kNPjiEJmC51+lbm\n"
                           "CqjnY8C8bxuHJ/XjkvNqJxIeLk1u2MprHSudcgEiLRw5NUjOiyD5yxF7+10hFovN\n"
                           "PEgPc10D/S9OaMOEEhOESr2ut5+OihLsCWpxAoGAIg4suhPqaFGpxun64mH5reRO\n"
                           "nMq1vTmd359OnfEt3C6O6I0H2jlcUhqvR+0LkFMr5wmQhaskl8vyLSQbbYnmriDI\n"
                           "xVKB3ng5Hr5vMM6dgBYLNXOxfzotQUtWXxgg3MQhUKQ3fdq9TATMNBl+xM/JJtG/\n"
                           "E4ZWoOuDnl+fw8BdIH4=\n"
                           "-----END PRIVATE KEY-----\n";

EVP_PKEY* readKey(const char* pem) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    Q_ASSERT(key);
    return key;
}

struct SigningKeys {
    EVP_PKEY* published = readKey(kPublishedKey);
    EVP_PKEY* foreign = readKey(kForeignKey);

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

QJsonObject FakeOpenIDProvider::providersSetting(const QString& name) const {
    const server::ProviderConfig provider = config(name);
    return QJsonObject{
        {name,
         QJsonObject{{QStringLiteral("issuer"), provider.issuer},
                     {QStringLiteral("authorizationEndpoint"), provider.authorizationEndpoint.toString()},
                     {QStringLiteral("tokenEndpoint"), provider.tokenEndpoint.toString()},
                     {QStringLiteral("jwksUri"), provider.jwksUri.toString()},
                     {QStringLiteral("clientId"), provider.clientId}}}};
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
