#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The account as the app keeps it in auth.json; the session token lives in the keychain only.
// An empty accountID means signed out.
struct AuthState {
    QString accountID;
    std::optional<QString> email;
    QStringList providers;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> lastError;

    bool isSignedIn() const { return !accountID.isEmpty(); }

    bool operator==(const AuthState&) const = default;

    // Every key is optional when reading; accountID and providers are always written.
    static AuthState fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
