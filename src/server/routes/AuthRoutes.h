#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;
class OpenIDProvider;
class Router;
class WobblefenServer;

// The account routes under /auth/: the browser sign-in (page, provider redirect, callback), the
// app's hand-off exchange, sign-in with a provider's ID token, the account, and sign-out.
class AuthRoutes {
public:
    // Only configured providers are in `providers`.
    AuthRoutes(WobblefenServer& server, QMap<QString, OpenIDProvider*> providers, Lifetime lifetime);

    void addTo(Router& router);

    // The sign-in methods the server knows, configured or not.
    static bool isKnownProvider(const QString& name);

private:
    QCoro::Task<ServerResponse> signInPage(ServerRequest request);
    QCoro::Task<ServerResponse> startSignIn(ServerRequest request);
    QCoro::Task<ServerResponse> callback(ServerRequest request);
    QCoro::Task<ServerResponse> postedCallback(ServerRequest request);
    QCoro::Task<ServerResponse> exchange(ServerRequest request);
    QCoro::Task<ServerResponse> providerSignIn(ServerRequest request);
    QCoro::Task<ServerResponse> me(ServerRequest request);
    QCoro::Task<ServerResponse> logout(ServerRequest request);

    // The configured provider of the route's first parameter, or the refusal: 404 for a method
    // the server does not know, 503 for one not set up.
    OpenIDProvider* providerOf(const ServerRequest& request, ServerResponse* refusal) const;
    // In database work: a new session of the account, and the reply that hands it to the app.
    static ServerResponse signedIn(Database& db, const Clock& clock, const QString& accountID,
                                   qint64 sessionSeconds);
    QString callbackUrl(const QString& provider) const;
    // The Set-Cookie value of the browser flow's cookie (an empty value with age 0 clears it).
    QByteArray flowCookieHeader(const QByteArray& value, qint64 maxAgeSeconds) const;

    WobblefenServer& m_server;
    QMap<QString, OpenIDProvider*> m_providers;
    Lifetime m_lifetime;
};

} // namespace wobblefen::server
