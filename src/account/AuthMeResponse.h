#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The backend's reply to /auth/me: the signed-in account.
struct AuthMeResponse {
    QString accountID;
    std::optional<QString> email;
    // ISO-8601 text as sent.
    std::optional<QString> createdAt;
    std::optional<QStringList> providers;

    bool operator==(const AuthMeResponse&) const = default;

    // Throws DecodeError for a missing accountID or a key of the wrong type.
    static AuthMeResponse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
