#pragma once

#include "server/http/HttpMessage.h"

#include <QString>

#include <optional>

namespace wobblefen::server {

class RateLimiter;

// Counts one model request (a lane or notes) of the account; the 429 once it passes `perMinute`.
std::optional<ServerResponse> modelRateRefusal(RateLimiter& limiter, const QString& accountID, int perMinute);

} // namespace wobblefen::server
