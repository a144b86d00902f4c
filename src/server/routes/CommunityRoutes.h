#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"
#include "server/storage/CommunityStore.h"

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Router;
class WobblefenServer;

// The community memes under /memes/: the public catalogue with its entity tag and each meme's
// image (no credential), and the account's submissions and their listing.
class CommunityRoutes {
public:
    // Room for a file of the largest size in Base64, with the JSON around it.
    static constexpr qint64 kMaxMemeSubmissionBody = 12 * 1024 * 1024;
    static constexpr qint64 kMaxPackSubmissionBody = 28 * 1024 * 1024;

    CommunityRoutes(WobblefenServer& server, const Clock& clock, Lifetime lifetime);

    void addTo(Router& router);

private:
    QCoro::Task<ServerResponse> catalogue(ServerRequest request);
    QCoro::Task<ServerResponse> image(ServerRequest request);
    QCoro::Task<ServerResponse> submitMeme(ServerRequest request);
    QCoro::Task<ServerResponse> submitPack(ServerRequest request);
    QCoro::Task<ServerResponse> mine(ServerRequest request);
    QCoro::Task<ServerResponse> submit(ServerRequest request, bool pack);

    // In database work: the 429 for an account past its hourly submissions, or nothing.
    static std::optional<ServerResponse> rateRefusal(CommunityStore& store, const QDateTime& now,
                                                     const QString& accountID, int perHour);

    WobblefenServer& m_server;
    const Clock& m_clock;
    Lifetime m_lifetime;
};

} // namespace wobblefen::server
