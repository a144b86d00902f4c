#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// Session tokens, one-time hand-off codes and browser sign-in flows. Each secret is 32 random
// bytes handed out once; only its SHA-256 digest is kept, so the database never holds one.
class SessionStore {
public:
    struct IssuedSession {
        QString token;
        QDateTime expiresAt;
    };
    // Why a hand-off code was not redeemed (none of this reaches the client).
    enum class Redemption { redeemed, unknown, expired, wrongVerifier };
    struct RedeemResult {
        Redemption outcome = Redemption::unknown;
        QString accountID;
    };

    SessionStore(Database& database, const Clock& clock) : m_db(database), m_clock(clock) {}

    // SHA-256 of the secret's text, as lower-case hex.
    static QString digest(const QString& secret);
    // 32 random bytes as unpadded base64url text.
    static QString newSecret();

    IssuedSession createSession(const QString& accountID, qint64 lifetimeSeconds);
    // The account of an unexpired session, or nothing.
    std::optional<QString> sessionAccount(const QString& token);
    // Ends the session; false when there was none.
    bool endSession(const QString& token);

    // A code bound to the app's S256 challenge.
    QString createHandoffCode(const QString& accountID, const QString& codeChallenge, qint64 lifetimeSeconds);
    // Any attempt spends the code, whatever its outcome: a code is tried once. One told further
    // ahead than `lifetimeSeconds` was made on a time of day since set back, how long ago is not
    // known, and it counts as expired.
    RedeemResult redeemHandoffCode(const QString& code, const QString& codeVerifier, qint64 lifetimeSeconds);

    // Marks a browser flow (named by its state) as started; finishing it succeeds once, in time.
    // As with codes, a flow told further ahead than `lifetimeSeconds` counts as expired.
    void startFlow(const QString& state, qint64 lifetimeSeconds);
    bool finishFlow(const QString& state, qint64 lifetimeSeconds);

    // Drops expired sessions, codes and flows, and brings a session made on a time of day since
    // set back to its whole lifetime from now.
    void purgeExpired();

private:
    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
