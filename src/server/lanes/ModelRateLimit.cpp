#include "server/lanes/ModelRateLimit.h"

#include "server/storage/RateLimiter.h"

namespace wobblefen::server {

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
