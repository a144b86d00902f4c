#include "server/signin/ProviderConfig.h"

namespace wobblefen::server {

bool ProviderConfig::isConfigured() const {
    return !clientId.isEmpty() && !issuer.isEmpty() && jwksUri.isValid() && !jwksUri.isEmpty() &&
           authorizationEndpoint.isValid() && tokenEndpoint.isValid();
}

QString ProviderConfig::displayName() const {
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

ProviderConfig ProviderConfig::defaults(const QString& name) {
    ProviderConfig p;
    p.name = name;
    if (name == QLatin1String("google")) {
        p.issuer = QStringLiteral("https://accounts.google.com");
        p.authorizationEndpoint = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        p.tokenEndpoint = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        p.jwksUri = QUrl(QStringLiteral("https://www.googleapis.com/oauth2/v3/certs"));
    } else if (name == QLatin1String("apple")) {
        p.issuer = QStringLiteral("https://appleid.apple.com");
        p.authorizationEndpoint = QUrl(QStringLiteral("https://appleid.apple.com/auth/authorize"));
        p.tokenEndpoint = QUrl(QStringLiteral("https://appleid.apple.com/auth/token"));
        p.jwksUri = QUrl(QStringLiteral("https://appleid.apple.com/auth/keys"));
        p.responseMode = QStringLiteral("form_post");
    }
    return p;
}

} // namespace wobblefen::server
