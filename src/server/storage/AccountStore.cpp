#include "server/storage/AccountStore.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

#include <QUuid>

namespace wobblefen::server {

namespace {

QVariant text(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

} // namespace

QString AccountStore::signInAccount(const QString& provider, const QString& subject,
                                    const std::optional<QString>& email) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    return m_db.transaction([&] {
        std::optional<QSqlRecord> identity =
            m_db.row(QStringLiteral("SELECT account_id FROM identities WHERE provider = ? AND subject = ?"),
                     {provider, subject});
        if (!identity) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            m_db.run(QStringLiteral("INSERT INTO accounts (id, email, created_at) VALUES (?, ?, ?)"),
                     {id, text(email), now});
            // Another instance may sign the same person in at this moment: its row wins, and
            // the account made here goes again.
            const int added =
                m_db.run(QStringLiteral("INSERT INTO identities (provider, subject, account_id, email, "
                                        "created_at, last_sign_in_at) VALUES (?, ?, ?, ?, ?, ?) "
                                        "ON CONFLICT (provider, subject) DO NOTHING"),
                         {provider, subject, id, text(email), now, now});
            if (added == 1)
                return id;
            m_db.run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id});
            identity = m_db.row(
                QStringLiteral("SELECT account_id FROM identities WHERE provider = ? AND subject = ?"),
                {provider, subject});
            if (!identity)
                throw DatabaseError(QStringLiteral("an identity vanished while signing in"));
        }
        const QString id = identity->value(0).toString();
        m_db.run(QStringLiteral("UPDATE identities SET last_sign_in_at = ?, email = COALESCE(?, email) "
                                "WHERE provider = ? AND subject = ?"),
                 {now, text(email), provider, subject});
        if (email)
            m_db.run(QStringLiteral("UPDATE accounts SET email = ? WHERE id = ?"), {*email, id});
        return id;
    });
}

std::optional<Account> AccountStore::account(const QString& id) {
    const auto row =
        m_db.row(QStringLiteral("SELECT id, email, created_at FROM accounts WHERE id = ?"), {id});
    if (!row)
        return std::nullopt;
    Account account;
    account.id = row->value(0).toString();
    if (!row->isNull(1))
        account.email = row->value(1).toString();
    account.createdAt = QDateTime::fromSecsSinceEpoch(row->value(2).toLongLong(), Qt::UTC);
    for (const QSqlRecord& identity :
         m_db.rows(QStringLiteral(
                       "SELECT DISTINCT provider FROM identities WHERE account_id = ? ORDER BY provider"),
                   {id}))
        account.providers.append(identity.value(0).toString());
    return account;
}

} // namespace wobblefen::server
