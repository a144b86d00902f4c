#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;
class DatabasePool;
class UpstreamClient;
class WorkThreads;

// What the routes to the model service use (the lanes and the notes).
struct ModelRouteContext {
    DatabasePool& database;
    const Clock& clock;
    // Where a body is read through.
    WorkThreads& work;
    // The model service, with its configuration.
    UpstreamClient& upstream;
    Lifetime lifetime;
};

// In database work: the account a model request (a lane's or the notes') is admitted for, or its
// refusal. The bearer's account first (401), then `laneRefusal`, the route's own refusal of the
// request when it has one, then the account's model requests a minute (429, past `perMinute`):
// only requests that pass the others count against the rate.
std::variant<QString, ServerResponse> admitToLane(Database& db, const QDateTime& now,
                                                  const std::optional<QString>& token,
                                                  const std::optional<ServerResponse>& laneRefusal,
                                                  int perMinute);

} // namespace wobblefen::server
