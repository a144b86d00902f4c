#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"
#include "server/storage/CommunityStore.h"

#include <QCoroTask>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class DatabasePool;
class Router;
class WorkThreads;

// The community memes under /memes/: the public catalogue with its entity tag and each meme's
// image (no credential), and the account's submissions and their listing.
class CommunityRoutes {
public:
    // Room for a file of the largest size in Base64, with the JSON around it.
    static constexpr qint64 kMaxMemeSubmissionBody = 12 * 1024 * 1024;
    static constexpr qint64 kMaxPackSubmissionBody = 28 * 1024 * 1024;

    // What the community routes use.
    struct Context {
        DatabasePool& database;
        const Clock& clock;
        // Where a submission is checked.
        WorkThreads& work;
        // The body limit of the routes that take no submission.
        qint64 maxBodyBytes = 0;
        // Submissions one account may make in an hour.
        int submissionsPerHour = 0;
        Lifetime lifetime;
    };

    explicit CommunityRoutes(Context context) : m_context(std::move(context)) {}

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

    const Context m_context;
};

} // namespace wobblefen::server
