#pragma once

#include "server/HttpMessage.h"

#include <QString>

#include <optional>

namespace wobblefen::server {

class RateLimiter;
class SessionStore;

// The account of the request's session bearer token, or nothing.
std::optional<QString> requestAccount(SessionStore& sessions, const ServerRequest& request);
// The 401 of a request without a valid session.
ServerResponse notSignedIn();
// Counts one model request (a lane or notes) of the account; the 429 once it passes `perMinute`.
std::optional<ServerResponse> modelRateRefusal(RateLimiter& limiter, const QString& accountID, int perMinute);

} // namespace wobblefen::server
