#include "server/RequestAccount.h"

#include "server/RateLimiter.h"
#include "server/SessionStore.h"

namespace wobblefen::server {

std::optional<QString> requestAccount(SessionStore& sessions, const ServerRequest& request) {
    return sessions.sessionAccount(request.bearerToken().value_or(QString()));
}

ServerResponse notSignedIn() {
    return ServerResponse::error(401, QStringLiteral("Not signed in"));
}

std::optional<ServerResponse> modelRateRefusal(RateLimiter& limiter, const QString& accountID,
                                               int perMinute) {
    const RateLimiter::Verdict verdict = limiter.hit(QStringLiteral("models ") + accountID, perMinute);
    if (verdict.allowed)
        return std::nullopt;
    ServerResponse response =
        ServerResponse::error(429, QStringLiteral("Too many model requests \u2014 try again shortly"));
    response.withHeader("Retry-After", QByteArray::number(qMax(1, verdict.retryAfterSeconds)));
    return response;
}

} // namespace wobblefen::server
