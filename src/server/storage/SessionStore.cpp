#include "server/storage/SessionStore.h"

#include "account/Pkce.h"
#include "core/Clock.h"
#include "server/storage/Database.h"

#include <QCryptographicHash>

namespace wobblefen::server {

QString SessionStore::digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString SessionStore::newSecret() {
    return Pkce::randomToken(32);
}

SessionStore::IssuedSession SessionStore::createSession(const QString& accountID, qint64 lifetimeSeconds) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    IssuedSession session{newSecret(), QDateTime::fromSecsSinceEpoch(now + lifetimeSeconds, Qt::UTC)};
    m_db.run(QStringLiteral(
                 "INSERT INTO sessions (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
             {digest(session.token), accountID, now, now + lifetimeSeconds});
    return session;
}

std::optional<QString> SessionStore::sessionAccount(const QString& token) {
    if (token.isEmpty())
        return std::nullopt;
    const auto row =
        m_db.row(QStringLiteral("SELECT account_id FROM sessions WHERE token_hash = ? AND expires_at > ?"),
                 {digest(token), m_clock.now().toSecsSinceEpoch()});
    if (!row)
        return std::nullopt;
    return row->value(0).toString();
}

bool SessionStore::endSession(const QString& token) {
    if (token.isEmpty())
        return false;
    return m_db.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ? AND expires_at > ?"),
                    {digest(token), m_clock.now().toSecsSinceEpoch()}) > 0;
}

QString SessionStore::createHandoffCode(const QString& accountID, const QString& codeChallenge,
                                        qint64 lifetimeSeconds) {
    const QString code = newSecret();
    m_db.run(QStringLiteral("INSERT INTO handoff_codes (code_hash, account_id, code_challenge, expires_at) "
                            "VALUES (?, ?, ?, ?)"),
             {digest(code), accountID, codeChallenge, m_clock.now().toSecsSinceEpoch() + lifetimeSeconds});
    return code;
}

SessionStore::RedeemResult SessionStore::redeemHandoffCode(const QString& code, const QString& codeVerifier) {
    if (code.isEmpty())
        return {};
    // One statement both reads and spends the code, so two instances cannot both redeem it.
    const auto row = m_db.row(QStringLiteral("DELETE FROM handoff_codes WHERE code_hash = ? "
                                             "RETURNING account_id, code_challenge, expires_at"),
                              {digest(code)});
    if (!row)
        return {};
    if (row->value(2).toLongLong() <= m_clock.now().toSecsSinceEpoch())
        return {Redemption::expired, QString()};
    if (!Pkce::verifies(codeVerifier, row->value(1).toString()))
        return {Redemption::wrongVerifier, QString()};
    return {Redemption::redeemed, row->value(0).toString()};
}

void SessionStore::startFlow(const QString& state, qint64 lifetimeSeconds) {
    m_db.run(QStringLiteral("INSERT INTO signin_flows (state_hash, expires_at) VALUES (?, ?)"),
             {digest(state), m_clock.now().toSecsSinceEpoch() + lifetimeSeconds});
}

bool SessionStore::finishFlow(const QString& state) {
    if (state.isEmpty())
        return false;
    const auto row =
        m_db.row(QStringLiteral("DELETE FROM signin_flows WHERE state_hash = ? RETURNING expires_at"),
                 {digest(state)});
    return row && row->value(0).toLongLong() > m_clock.now().toSecsSinceEpoch();
}

void SessionStore::purgeExpired() {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(QStringLiteral("DELETE FROM sessions WHERE expires_at <= ?"), {now});
    m_db.run(QStringLiteral("DELETE FROM handoff_codes WHERE expires_at <= ?"), {now});
    m_db.run(QStringLiteral("DELETE FROM signin_flows WHERE expires_at <= ?"), {now});
}

} // namespace wobblefen::server
