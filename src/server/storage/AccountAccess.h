#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen::server {

class Database;

// The account whose session `token` is at `now`, in database work; nothing when the token names no
// live session (or there is none).
std::optional<QString> bearerAccount(Database& db, const QDateTime& now, const std::optional<QString>& token);

// Holds the account's row until the transaction ends, so that two requests of one account (on
// any instance) check a quota one after the other. Call inside a transaction.
void lockAccount(Database& db, const QString& accountID);

} // namespace wobblefen::server
