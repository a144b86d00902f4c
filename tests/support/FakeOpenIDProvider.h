#pragma once

#include "support/LoopbackHttpServer.h"

#include "server/signin/ProviderConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::test {

// How an issued ID token departs from a good one.
struct IdTokenChanges {
    std::optional<QString> issuer;
    std::optional<QString> audience;
    std::optional<QString> nonce;
    // Seconds from now; negative for a token that has expired.
    std::optional<qint64> expiresIn;
    // Signed with a key the provider never published.
    bool foreignKey = false;
    // Signature bytes altered after signing.
    bool tamperedSignature = false;
    std::optional<QString> algorithm;
    // Claims added or replaced.
    QJsonObject extraClaims;
};

// An OpenID Connect provider on 127.0.0.1: an authorization endpoint that signs the configured
// user in at once and redirects back, a token endpoint that checks the proof key and issues
// RS256 ID tokens, and a JWKS endpoint. Tokens can be spoiled one check at a time.
class FakeOpenIDProvider {
public:
    static inline const QString kClientId = QStringLiteral("wobblefen-web");
    static inline const QString kClientSecret = QStringLiteral("fake-client-secret");
    static inline const QString kNativeClientId = QStringLiteral("wobblefen-desktop");

    using TokenChanges = IdTokenChanges;

    explicit FakeOpenIDProvider(const Clock& clock);
    ~FakeOpenIDProvider();

    QString issuer() const;
    // The provider's settings as the server is given them.
    server::ProviderConfig config(const QString& name) const;
    // The "providers" member of a server's settings file naming this provider as `name`.
    QJsonObject providersSetting(const QString& name) const;

    // Who signs in at the authorization endpoint from now on.
    void setUser(const QString& subject, std::optional<QString> email);
    // Changes applied to the ID tokens the token endpoint issues from now on.
    void setTokenChanges(TokenChanges changes) { m_changes = std::move(changes); }
    // The token endpoint answers this status and nothing else from now on (0: normal; -1: it
    // reads the request and never answers).
    void setTokenEndpointStatus(int status) { m_tokenStatus = status; }

    // A token for `audience` (the web client by default), as a native app would get it.
    QByteArray makeIdToken(const TokenChanges& changes = {}, const QString& audience = kClientId) const;

    LoopbackHttpServer& http() { return *m_http; }
    int tokenRequests() const { return m_tokenRequests; }
    int keyRequests() const { return m_keyRequests; }

private:
    struct Grant {
        QString redirectUri;
        QString nonce;
        QString challenge;
        QString subject;
        std::optional<QString> email;
    };

    ScriptedResponse handle(const RecordedRequest& request);
    ScriptedResponse authorize(const QUrlQuery& query);
    ScriptedResponse token(const QUrlQuery& form);
    QByteArray sign(const QJsonObject& header, const QJsonObject& claims, bool foreignKey) const;

    const Clock& m_clock;
    std::unique_ptr<LoopbackHttpServer> m_http;
    QString m_subject = QStringLiteral("fake-subject-1");
    std::optional<QString> m_email = QStringLiteral("ada@example.com");
    TokenChanges m_changes;
    int m_tokenStatus = 0;
    QMap<QString, Grant> m_grants;
    int m_tokenRequests = 0;
    int m_keyRequests = 0;
};

} // namespace wobblefen::test
