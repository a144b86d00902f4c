#include "server/routes/LaneAdmission.h"

#include "server/lanes/ModelRateLimit.h"
#include "server/routes/Answers.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/RateLimiter.h"

namespace wobblefen::server {

std::variant<QString, ServerResponse> admitToLane(Database& db, const QDateTime& now,
                                                  const std::optional<QString>& token,
                                                  const std::optional<ServerResponse>& laneRefusal,
                                                  int perMinute) {
    auto account = requestAccount(db, now, token);
    if (std::holds_alternative<ServerResponse>(account))
        return account;
    if (laneRefusal)
        return *laneRefusal;
    const SnapshotClock clock(now);
    RateLimiter limiter(db, clock);
    if (auto refusal = modelRateRefusal(limiter, std::get<QString>(account), perMinute))
        return std::move(*refusal);
    return account;
}

} // namespace wobblefen::server
