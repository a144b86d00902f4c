#include "account/AuthSignInResponse.h"

#include "core/Json.h"

namespace wobblefen {

AuthSignInResponse AuthSignInResponse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("AuthSignInResponse"));
    AuthSignInResponse response;
    response.sessionToken = r.string(QStringLiteral("sessionToken"));
    response.accountID = r.string(QStringLiteral("accountID"));
    response.email = r.optString(QStringLiteral("email"));
    response.expiresAt = r.optString(QStringLiteral("expiresAt"));
    return response;
}

QJsonValue AuthSignInResponse::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("sessionToken"), sessionToken);
    JsonWrite::put(o, QStringLiteral("accountID"), accountID);
    JsonWrite::put(o, QStringLiteral("email"), email);
    JsonWrite::put(o, QStringLiteral("expiresAt"), expiresAt);
    return o;
}

} // namespace wobblefen
