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

// How far a row's end may lie beyond its lifetime from now for the whole seconds it is told in.
constexpr qint64 kRoundingMs = 1000;

// How long ago a row's expires_at was (negative while ahead), with one value (see DatabaseClock).
QString sinceEndSql(const Database& db) {
    return db.clock().sinceSql(QStringLiteral("expires_at * 1000"));
}

// Whether a row is unexpired, with one value (the instance's time of day in milliseconds).
QString liveSql(const Database& db) {
    return QStringLiteral("(%1 < 0)").arg(sinceEndSql(db));
}

// Whether a row lives and ends no further ahead than its lifetime, with two values (the instance's
// time of day in milliseconds, the lifetime in seconds): one told further ahead was written on a
// time of day since set back, how long ago is not known.
QString liveWithinSql(const Database& db) {
    return QStringLiteral("(%1 BETWEEN -(CAST(? AS BIGINT) * 1000 + %2) AND -1)")
        .arg(sinceEndSql(db))
        .arg(kRoundingMs);
}

// The value written as a row's shared_clock_offset_ms, with one value (the writing instance's
// time, in seconds, that its expires_at counts from), in the meaning the build before reads it.
QString offsetSql(const Database& db) {
    return QStringLiteral("%1 - CAST(? AS BIGINT) * 1000").arg(db.clock().olderBuildMsSql());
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
        {digest(token), m_clock.now().toMSecsSinceEpoch()});
    if (!row)
        return std::nullopt;
    return row->value(0).toString();
}

bool SessionStore::endSession(const QString& token) {
    if (token.isEmpty())
        return false;
    return m_db.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ? AND %1").arg(liveSql(m_db)),
                    {digest(token), m_clock.now().toMSecsSinceEpoch()}) > 0;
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

SessionStore::RedeemResult SessionStore::redeemHandoffCode(const QString& code, const QString& codeVerifier,
                                                           qint64 lifetimeSeconds) {
    if (code.isEmpty())
        return {};
    // One statement both reads and spends the code, so two instances cannot both redeem it.
    const auto row =
        m_db.row(QStringLiteral("DELETE FROM handoff_codes WHERE code_hash = ? "
                                "RETURNING account_id, code_challenge, CASE WHEN %1 THEN 1 ELSE 0 END")
                     .arg(liveWithinSql(m_db)),
                 {digest(code), m_clock.now().toMSecsSinceEpoch(), lifetimeSeconds});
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

bool SessionStore::finishFlow(const QString& state, qint64 lifetimeSeconds) {
    if (state.isEmpty())
        return false;
    const auto row = m_db.row(QStringLiteral("DELETE FROM signin_flows WHERE state_hash = ? "
                                             "RETURNING CASE WHEN %1 THEN 1 ELSE 0 END")
                                  .arg(liveWithinSql(m_db)),
                              {digest(state), m_clock.now().toMSecsSinceEpoch(), lifetimeSeconds});
    return row && row->value(0).toInt() != 0;
}

void SessionStore::purgeExpired() {
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    for (const QString table :
         {QStringLiteral("sessions"), QStringLiteral("handoff_codes"), QStringLiteral("signin_flows")})
        m_db.run(QStringLiteral("DELETE FROM %1 WHERE NOT %2").arg(table, liveSql(m_db)), {now});
    // A session made while the time of day was ahead keeps its lifetime from now, not the lead: its
    // moments move back by the lead. Where the offset the build before reads is told on the boot
    // clock, which the step left alone, it moves the other way to keep the session's end there.
    // One statement for them all: a large step back may have left many.
    const QString sinceMade = m_db.clock().sinceSql(QStringLiteral("created_at * 1000"));
    const QString lead = QStringLiteral("((0 - %1) / 1000)").arg(sinceMade);
    const bool movesOffset = !m_db.clock().offsetPlacesRows();
    QString sql = QStringLiteral("UPDATE sessions SET expires_at = expires_at - %1, created_at = created_at - %1")
                      .arg(lead);
    if (movesOffset)
        sql += QStringLiteral(", shared_clock_offset_ms = shared_clock_offset_ms + %1 * 1000").arg(lead);
    sql += QStringLiteral(" WHERE %1 < -%2").arg(sinceMade).arg(kRoundingMs);
    // Each reading of the clock in the statement takes its own value.
    QVariantList values(movesOffset ? 4 : 3, now);
    m_db.run(sql, values);
}

} // namespace wobblefen::server
