#pragma once

#include "server/http/HttpMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace wobblefen::server {

using Handler = std::function<QCoro::Task<ServerResponse>(ServerRequest)>;

struct Route {
    QByteArray method;
    // "/auth/callback/<provider>": literal segments and named ones in angle brackets.
    QString pattern;
    Handler handler;
    // Bodies larger than this are refused with 413.
    qint64 maxBodyBytes = 0;
    // Counted against the /auth/ limit of the client's address.
    bool rateLimited = false;
    // Serves signed-in accounts only: a body is read once the request's bearer token is known good.
    bool signedIn = false;
    // When set, what the route answers on a request's head when it cannot serve it at all (not set
    // up on this server), so that its body is never read.
    std::function<std::optional<ServerResponse>(const QList<HttpHeader>& headers)> unavailable;
};

// Finds the route of a method and path. Routes are tried in the order they were added, so a
// literal route added before a parameterised one wins.
class Router {
public:
    struct Match {
        const Route* route = nullptr;
        QStringList parameters;
        // Some route has this path, but not for this method.
        bool otherMethod = false;
        // A segment of the path does not decode to UTF-8, or (malformedEncoding) holds a "%" that
        // two hexadecimal digits do not follow.
        bool badPath = false;
        bool malformedEncoding = false;
    };

    void add(Route route);
    // `encodedPath` is the path as sent (percent-encoded); each segment is decoded on its own,
    // so an encoded "/" stays inside its segment, and must decode to UTF-8.
    Match match(const QByteArray& method, const QString& encodedPath) const;
    const QList<Route>& routes() const { return m_routes; }

private:
    QList<Route> m_routes;
};

} // namespace wobblefen::server
