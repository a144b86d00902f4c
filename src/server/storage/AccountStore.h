#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

struct Account {
    QString id;
    std::optional<QString> email;
    QDateTime createdAt;
    // The sign-in methods linked to it, sorted.
    QStringList providers;
};

// Accounts and the provider identities that sign in to them.
class AccountStore {
public:
    AccountStore(Database& database, const Clock& clock) : m_db(database), m_clock(clock) {}

    // The account of that provider's subject, made on its first sign-in. A given e-mail address
    // becomes the account's (providers report the address they last verified).
    QString signInAccount(const QString& provider, const QString& subject,
                          const std::optional<QString>& email);
    std::optional<Account> account(const QString& id);

private:
    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
