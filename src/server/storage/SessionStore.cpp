#include "server/storage/SessionStore.h"

#include "core/Clock.h"
#include "server/storage/Database.h"
#include "wire/Pkce.h"

#include <QCryptographicHash>

namespace wobblefen::server {

QString SessionStore::digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString SessionStore::newSecret() {
    return Pkce::randomToken(32);
}

namespace {

// Whether a row is unexpired, as SQL with one value (the judging instance's time, in seconds): on
// the shared clock for a row this build wrote, which records how far that clock was from the
// writing instance's own; by the instances' own clocks for a row an older instance wrote.
QString liveSql(const Database& db) {
    return QStringLiteral("(CASE WHEN shared_clock_offset_ms IS NULL THEN expires_at > ? "
                          "ELSE expires_at * 1000 + shared_clock_offset_ms > %1 END)")
        .arg(db.sharedClockSql());
}

// The value written as a row's shared_clock_offset_ms, with one value (the writing instance's
// time, in seconds, that its expires_at counts from).
QString offsetSql(const Database& db) {
    return QStringLiteral("%1 - CAST(? AS BIGINT) * 1000").arg(db.sharedClockSql());
}

} // namespace

SessionStore::IssuedSession SessionStore::createSession(const QString& accountID, qint64 lifetimeSeconds) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    IssuedSession session{newSecret(), QDateTime::fromSecsSinceEpoch(now + lifetimeSeconds, Qt::UTC)};
    m_db.run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at, "
                            "shared_clock_offset_ms) VALUES (?, ?, ?, ?, %1)")
                 .arg(offsetSql(m_db)),
             {digest(session.token), accountID, now, now + lifetimeSeconds, now});
    return session;
}

std::optional<QString> SessionStore::sessionAccount(const QString& token) {
    if (token.isEmpty())
        return std::nullopt;
    const auto row = m_db.row(
        QStringLiteral("SELECT account_id FROM sessions WHERE token_hash = ? AND %1").arg(liveSql(m_db)),
        {digest(token), m_clock.now().toSecsSinceEpoch()});
    if (!row)
        return std::nullopt;
    return row->value(0).toString();
}

bool SessionStore::endSession(const QString& token) {
    if (token.isEmpty())
        return false;
    return m_db.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ? AND %1").arg(liveSql(m_db)),
                    {digest(token), m_clock.now().toSecsSinceEpoch()}) > 0;
}

QString SessionStore::createHandoffCode(const QString& accountID, const QString& codeChallenge,
                                        qint64 lifetimeSeconds) {
    const QString code = newSecret();
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(QStringLiteral("INSERT INTO handoff_codes (code_hash, account_id, code_challenge, expires_at, "
                            "shared_clock_offset_ms) VALUES (?, ?, ?, ?, %1)")
                 .arg(offsetSql(m_db)),
             {digest(code), accountID, codeChallenge, now + lifetimeSeconds, now});
    return code;
}

SessionStore::RedeemResult SessionStore::redeemHandoffCode(const QString& code, const QString& codeVerifier) {
    if (code.isEmpty())
        return {};
    // One statement both reads and spends the code, so two instances cannot both redeem it.
    const auto row =
        m_db.row(QStringLiteral("DELETE FROM handoff_codes WHERE code_hash = ? "
                                "RETURNING account_id, code_challenge, CASE WHEN %1 THEN 1 ELSE 0 END")
                     .arg(liveSql(m_db)),
                 {digest(code), m_clock.now().toSecsSinceEpoch()});
    if (!row)
        return {};
    if (row->value(2).toInt() == 0)
        return {Redemption::expired, QString()};
    if (!Pkce::verifies(codeVerifier, row->value(1).toString()))
        return {Redemption::wrongVerifier, QString()};
    return {Redemption::redeemed, row->value(0).toString()};
}

void SessionStore::startFlow(const QString& state, qint64 lifetimeSeconds) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(QStringLiteral("INSERT INTO signin_flows (state_hash, expires_at, shared_clock_offset_ms) "
                            "VALUES (?, ?, %1)")
                 .arg(offsetSql(m_db)),
             {digest(state), now + lifetimeSeconds, now});
}

bool SessionStore::finishFlow(const QString& state) {
    if (state.isEmpty())
        return false;
    const auto row = m_db.row(QStringLiteral("DELETE FROM signin_flows WHERE state_hash = ? "
                                             "RETURNING CASE WHEN %1 THEN 1 ELSE 0 END")
                                  .arg(liveSql(m_db)),
                              {digest(state), m_clock.now().toSecsSinceEpoch()});
    return row && row->value(0).toInt() != 0;
}

void SessionStore::purgeExpired() {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    for (const QString table :
         {QStringLiteral("sessions"), QStringLiteral("handoff_codes"), QStringLiteral("signin_flows")})
        m_db.run(QStringLiteral("DELETE FROM %1 WHERE NOT %2").arg(table, liveSql(m_db)), {now});
}

} // namespace wobblefen::server
