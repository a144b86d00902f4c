#include "account/AuthState.h"

#include "core/Json.h"

namespace wobblefen {

namespace {
const QString kAccountID = QStringLiteral("accountID");
const QString kEmail = QStringLiteral("email");
const QString kProviders = QStringLiteral("providers");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kExpiresAt = QStringLiteral("expiresAt");
const QString kLastError = QStringLiteral("lastError");
} // namespace

AuthState AuthState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("AuthState"));
    AuthState s;
    s.accountID = r.string(kAccountID, QString());
    s.email = r.optString(kEmail);
    s.providers = r.stringList(kProviders, QStringList());
    s.createdAt = r.optDate(kCreatedAt);
    s.expiresAt = r.optDate(kExpiresAt);
    s.lastError = r.optString(kLastError);
    return s;
}

QJsonValue AuthState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kAccountID, accountID);
    JsonWrite::put(o, kEmail, email);
    JsonWrite::put(o, kProviders, providers);
    JsonWrite::put(o, kCreatedAt, createdAt);
    JsonWrite::put(o, kExpiresAt, expiresAt);
    JsonWrite::put(o, kLastError, lastError);
    return o;
}

} // namespace wobblefen
