#pragma once

#include "core/Error.h"
#include "server/signin/Jwt.h"
#include "server/signin/ProviderConfig.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class HostLookups;

// Why a provider step failed. The text is for the log and the client; it never holds a token.
class ProviderError final : public Error {
public:
    enum class Kind {
        // The provider could not be reached or answered nonsense.
        unreachable,
        // The provider refused to trade the code.
        refused,
        // The ID token failed a check.
        invalidToken,
        // The server had no thread to look the provider's name up: try again shortly.
        busy,
    };
    ProviderError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind kind() const { return m_kind; }
    QString description() const override { return m_text; }

private:
    Kind m_kind;
    QString m_text;
};

// Who an ID token says signed in.
struct Identity {
    QString subject;
    // Only an address the provider did not mark unverified.
    std::optional<QString> email;
};

// Whose sign-in a provider step serves: the connection of its request (the provider's request ends
// when it goes or its input ends, as nobody waits for the answer any more), and the client's address.
struct SignInClient {
    QPointer<QTcpSocket> connection;
    QHostAddress address;
};

// One OpenID Connect provider: builds its authorization URL, trades its codes for ID tokens, and
// checks ID tokens against its published keys, which it keeps for an hour. Its requests go out on
// connections of their own, their names looked up on the server's lookup threads (`lookups`), so
// that nothing of them runs where the server cannot bound it or waits for it at its end.
class OpenIDProvider final : public QObject {
    Q_OBJECT
public:
    OpenIDProvider(ProviderConfig config, HostLookups& lookups, const Clock& clock, int timeoutSeconds,
                   QObject* parent = nullptr);
    // Ends the requests under way: whoever waits on one resumes now, with ProviderError.
    ~OpenIDProvider() override;

    const ProviderConfig& config() const { return m_config; }

    QUrl authorizationUrl(const QString& redirectUri, const QString& state, const QString& nonce,
                          const QString& codeChallenge) const;
    // `client` is whose request a step serves.

    // The ID token of the provider's code. Throws ProviderError.
    QCoro::Task<QByteArray> redeemCode(QString code, QString codeVerifier, QString redirectUri,
                                       SignInClient client);
    // Checks signature (RS256), issuer, audience, expiry and, when given, the nonce. Throws
    // ProviderError.
    QCoro::Task<Identity> verifyIdToken(QByteArray idToken, std::optional<QString> nonce,
                                        QStringList audiences, SignInClient client);

private:
    QCoro::Task<void> loadKeys(SignInClient client);
    // A provider's answer, and who gave it (its name, port and address), for the log.
    struct Fetched {
        QByteArray body;
        QString peer;
    };
    QCoro::Task<Fetched> fetch(QUrl url, std::optional<QByteArray> form, SignInClient client);
    Identity checkClaims(const Jwt& token, const std::optional<QString>& nonce,
                         const QStringList& audiences) const;

    ProviderConfig m_config;
    HostLookups& m_lookups;
    // The parent of every request under way.
    QObject* m_requests;
    const Clock& m_clock;
    int m_timeoutSeconds;
    QMap<QString, RsaPublicKey> m_keys;
    QElapsedTimer m_keysLoaded;
};

} // namespace wobblefen::server
