#include "account/AuthMeResponse.h"

#include "core/Json.h"

namespace wobblefen {

AuthMeResponse AuthMeResponse::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("AuthMeResponse"));
    AuthMeResponse response;
    response.accountID = r.string(QStringLiteral("accountID"));
    response.email = r.optString(QStringLiteral("email"));
    response.createdAt = r.optString(QStringLiteral("createdAt"));
    if (r.has(QStringLiteral("providers")))
        response.providers = r.stringList(QStringLiteral("providers"));
    return response;
}

QJsonValue AuthMeResponse::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("accountID"), accountID);
    JsonWrite::put(o, QStringLiteral("email"), email);
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    if (providers)
        JsonWrite::put(o, QStringLiteral("providers"), *providers);
    return o;
}

} // namespace wobblefen
