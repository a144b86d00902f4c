#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace wobblefen {

// The backend's reply to a sign-in (/auth/exchange and the provider endpoints).
struct AuthSignInResponse {
    QString sessionToken;
    QString accountID;
    std::optional<QString> email;
    // ISO-8601 text as sent.
    std::optional<QString> expiresAt;

    bool operator==(const AuthSignInResponse&) const = default;

    // Throws DecodeError for a missing required key or a key of the wrong type.
    static AuthSignInResponse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
