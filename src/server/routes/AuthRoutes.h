#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;
class DatabasePool;
class OpenIDProvider;
class Router;

// The account routes under /auth/: the browser sign-in (page, provider redirect, callback), the
// app's hand-off exchange, sign-in with a provider's ID token, the account, and sign-out.
class AuthRoutes {
public:
    // The bodies, sessions, hand-off codes and sign-in flows the account routes allow.
    struct Limits {
        qint64 maxBodyBytes = 0;
        qint64 sessionSeconds = 0;
        qint64 handoffCodeSeconds = 0;
        // How long a browser may take at the provider's page.
        qint64 signInFlowSeconds = 0;
    };

    // What the account routes use.
    struct Context {
        DatabasePool& database;
        const Clock& clock;
        // Only configured providers are here.
        QMap<QString, OpenIDProvider*> providers;
        Limits limits;
        // What every route's path starts with.
        QString pathPrefix;
        // The public URL followed by the path prefix, known once the server listens.
        std::function<QString()> backendBaseUrl;
        // The public URL is https: the browser flow's cookie is sent back only over it.
        bool secureCookies = false;
        Lifetime lifetime;
    };

    explicit AuthRoutes(Context context) : m_context(std::move(context)) {}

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

    const Context m_context;
};

} // namespace wobblefen::server
