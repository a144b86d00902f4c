#include "server/routes/CommunityRoutes.h"

#include "core/Clock.h"
#include "server/base/WorkThreads.h"
#include "server/routes/Answers.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/StorageFormats.h"
#include "server/submissions/MemeSubmissionCheck.h"

#include <QJsonDocument>

#include <QCoroFuture>

namespace wobblefen::server {

namespace {

// Whether an If-None-Match header names this entity tag (or any).
bool matchesTag(const QByteArray& header, const QByteArray& tag) {
    for (QByteArray candidate : header.split(',')) {
        candidate = candidate.trimmed();
        if (candidate == "*")
            return true;
        if (candidate.startsWith("W/"))
            candidate = candidate.mid(2);
        if (candidate == tag)
            return true;
    }
    return false;
}

SubmissionCheck checkSubmission(QByteArray body, bool pack) {
    return pack ? checkPackSubmission(body) : checkMemeSubmission(body);
}

} // namespace

void CommunityRoutes::addTo(Router& router) {
    const auto add = [&](const char* method, const char* pattern,
                         QCoro::Task<ServerResponse> (CommunityRoutes::*handler)(ServerRequest),
                         qint64 maxBody, bool signedIn) {
        router.add(
            Route{QByteArray(method), QString::fromLatin1(pattern),
                  [this, handler](ServerRequest request) { return (this->*handler)(std::move(request)); },
                  maxBody, false, signedIn});
    };
    const qint64 small = m_context.maxBodyBytes;
    add("GET", "/memes/community", &CommunityRoutes::catalogue, small, false);
    add("GET", "/memes/community/<id>", &CommunityRoutes::image, small, false);
    add("POST", "/memes/submissions", &CommunityRoutes::submitMeme, kMaxMemeSubmissionBody, true);
    add("POST", "/memes/submissions/pack", &CommunityRoutes::submitPack, kMaxPackSubmissionBody, true);
    add("GET", "/memes/submissions/mine", &CommunityRoutes::mine, small, true);
}

QCoro::Task<ServerResponse> CommunityRoutes::catalogue(ServerRequest request) {
    auto work = m_context.database.read([now = m_context.clock.now()](Database& db) {
        const SnapshotClock clock(now);
        const QByteArray listing =
            QJsonDocument(CommunityStore(db, clock).catalogue()).toJson(QJsonDocument::Compact);
        // The tag is the digest of the listing itself, so it changes exactly when the catalogue
        // does, on every instance alike.
        return std::pair(listing, QByteArray('"' + sha256Hex(listing).left(32).toLatin1() + '"'));
    });
    const auto [body, tag] = co_await std::move(work);
    if (const auto ifNoneMatch = request.header("If-None-Match");
        ifNoneMatch && matchesTag(*ifNoneMatch, tag)) {
        ServerResponse notModified{304, QByteArray(), QByteArray(), {}};
        co_return notModified.withHeader("ETag", tag);
    }
    ServerResponse response{200, QByteArrayLiteral("application/json"), body, {}};
    co_return response.withHeader("ETag", tag);
}

QCoro::Task<ServerResponse> CommunityRoutes::image(ServerRequest request) {
    auto work = m_context.database.read(
        [now = m_context.clock.now(), id = request.parameters.value(0)](Database& db) -> ServerResponse {
            const SnapshotClock clock(now);
            const auto image = CommunityStore(db, clock).image(id);
            if (!image)
                return ServerResponse::error(404, QStringLiteral("No such meme in the catalogue"));
            return bytesResponse(image->data, image->contentType);
        });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> CommunityRoutes::submitMeme(ServerRequest request) {
    return submit(std::move(request), false);
}

QCoro::Task<ServerResponse> CommunityRoutes::submitPack(ServerRequest request) {
    return submit(std::move(request), true);
}

std::optional<ServerResponse> CommunityRoutes::rateRefusal(CommunityStore& store, const QDateTime& now,
                                                           const QString& accountID, int perHour) {
    const auto allowedAt = store.nextSubmissionAllowedAt(accountID, perHour);
    if (!allowedAt)
        return std::nullopt;
    const qint64 wait = (*allowedAt - now.toMSecsSinceEpoch() + 999) / 1000;
    ServerResponse response =
        ServerResponse::error(429, QStringLiteral("Too many submissions \u2014 try again later"));
    response.withHeader("Retry-After", QByteArray::number(qMax<qint64>(1, wait)));
    return response;
}

QCoro::Task<ServerResponse> CommunityRoutes::submit(ServerRequest request, bool pack) {
    const int perHour = m_context.submissionsPerHour;
    const QDateTime now = m_context.clock.now();
    auto admission = m_context.database.read(
        [token = request.bearerToken(), now, perHour](Database& db) -> std::variant<QString, ServerResponse> {
            const auto account = requestAccount(db, now, token);
            if (std::holds_alternative<ServerResponse>(account))
                return account;
            const SnapshotClock clock(now);
            CommunityStore store(db, clock);
            if (auto refusal = rateRefusal(store, now, std::get<QString>(account), perHour))
                return *refusal;
            return account;
        });
    const auto account = co_await std::move(admission);
    if (const auto* refusal = std::get_if<ServerResponse>(&account))
        co_return *refusal;
    const QString accountID = std::get<QString>(account);

    const Lifetime lifetime = m_context.lifetime;
    auto checking = m_context.work.run(checkSubmission, std::move(request.body), pack);
    const SubmissionCheck check = co_await std::move(checking);
    if (!lifetime.alive())
        co_return ServerResponse::error(503, QStringLiteral("The server is stopping"));
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&check))
        co_return ServerResponse::error(refusal->status, refusal->reason);
    const CommunityStore::Submission submission = storedSubmission(std::get<CheckedSubmission>(check));
    auto work = m_context.database.write([accountID, submission, pack, perHour,
                                          now](Database& db) -> ServerResponse {
        const SnapshotClock clock(now);
        CommunityStore store(db, clock);
        const std::optional<QString> id = store.addSubmission(accountID, submission, perHour);
        if (!id) {
            if (auto refusal = rateRefusal(store, now, accountID, perHour))
                return *refusal;
            return ServerResponse::error(429, QStringLiteral("Too many submissions \u2014 try again later"));
        }
        QJsonObject ack{{QStringLiteral("id"), *id}, {QStringLiteral("status"), CommunityStore::kPending}};
        if (pack)
            ack.insert(QStringLiteral("files"), int(submission.files.size()));
        return ServerResponse::json(200, ack);
    });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> CommunityRoutes::mine(ServerRequest request) {
    auto work = m_context.database.read([token = request.bearerToken(),
                                         now = m_context.clock.now()](Database& db) -> ServerResponse {
        const auto account = requestAccount(db, now, token);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return *refusal;
        const SnapshotClock clock(now);
        return ServerResponse::json(200, CommunityStore(db, clock).submissionsOf(std::get<QString>(account)));
    });
    co_return co_await std::move(work);
}

} // namespace wobblefen::server
