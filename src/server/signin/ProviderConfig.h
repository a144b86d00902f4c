#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace wobblefen::server {

// One OpenID Connect sign-in method. Endpoints default to the provider's published ones.
struct ProviderConfig {
    QString name; // "apple" or "google"
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl jwksUri;
    // The web client's id: the audience of ID tokens from the browser flow.
    QString clientId;
    // Further audiences an ID token posted to /auth/<name> may carry (the app's native client ids).
    QStringList extraAudiences;
    // From the environment only; never written anywhere.
    QString clientSecret;
    // How the provider hands the code back: "" for the query of a GET, "form_post" for a form the
    // browser posts (what Apple requires once an e-mail address is asked for).
    QString responseMode;

    // Set up when a client id is given and the endpoints are known.
    bool isConfigured() const;
    QStringList acceptedAudiences() const { return QStringList{clientId} + extraAudiences; }
    // "Apple", "Google".
    QString displayName() const;

    // The published issuer and endpoints of a known provider, with no client.
    static ProviderConfig defaults(const QString& name);
};

} // namespace wobblefen::server
