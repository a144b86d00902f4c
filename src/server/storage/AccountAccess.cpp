#include "server/storage/AccountAccess.h"

#include "server/storage/Database.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/SessionStore.h"

namespace wobblefen::server {

std::optional<QString> bearerAccount(Database& db, const QDateTime& now,
                                     const std::optional<QString>& token) {
    const SnapshotClock clock(now);
    return SessionStore(db, clock).sessionAccount(token.value_or(QString()));
}

void lockAccount(Database& db, const QString& accountID) {
    // A write that changes nothing, for its row lock (SQLite's transactions already hold the
    // database's write lock).
    db.run(QStringLiteral("UPDATE accounts SET meme_backup_off = meme_backup_off WHERE id = ?"), {accountID});
}

} // namespace wobblefen::server
