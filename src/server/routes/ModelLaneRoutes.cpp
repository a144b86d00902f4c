#include "server/routes/ModelLaneRoutes.h"

#include "server/base/WorkThreads.h"
#include "server/lanes/LaneBody.h"
#include "server/lanes/LaneStream.h"
#include "server/lanes/UpstreamClient.h"
#include "server/routes/LaneAdmission.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"

#include <QCoroFuture>

namespace wobblefen::server {

namespace {

const QByteArray kLaneHeader = QByteArrayLiteral("X-Tarvo-Lane");

} // namespace

void ModelLaneRoutes::addTo(Router& router) {
    // A lane that is not set up refuses on the head, before its body is read.
    const auto unavailable = [this](bool vision) {
        return [this, vision](const QList<HttpHeader>& headers) -> std::optional<ServerResponse> {
            QString lane;
            for (const auto& [name, value] : headers) {
                if (name.compare(kLaneHeader, Qt::CaseInsensitive) == 0)
                    lane = QString::fromLatin1(value);
            }
            const bool laneFits = vision
                                      ? lane == QLatin1String("vision")
                                      : (lane == QLatin1String("main") || lane == QLatin1String("librarian"));
            if (!laneFits || m_context.upstream.config().servesLane(lane))
                return std::nullopt;
            return ServerResponse::error(
                503, QStringLiteral("The %1 lane is not set up on this server").arg(lane));
        };
    };
    router.add(Route{"POST", QStringLiteral("/chat/completions"),
                     [this](ServerRequest request) { return chatCompletions(std::move(request)); },
                     kMaxBodyBytes, false, true, unavailable(false)});
    router.add(Route{"POST", QStringLiteral("/vision/completions"),
                     [this](ServerRequest request) { return visionCompletions(std::move(request)); },
                     kMaxBodyBytes, false, true, unavailable(true)});
}

QCoro::Task<ServerResponse> ModelLaneRoutes::chatCompletions(ServerRequest request) {
    return proxy(std::move(request), false);
}

QCoro::Task<ServerResponse> ModelLaneRoutes::visionCompletions(ServerRequest request) {
    return proxy(std::move(request), true);
}

QCoro::Task<ServerResponse> ModelLaneRoutes::proxy(ServerRequest request, bool vision) {
    const Lifetime lifetime = m_context.lifetime;
    const QString lane = QString::fromLatin1(request.header(kLaneHeader).value_or(QByteArray()));
    const bool laneFits = vision ? lane == QLatin1String("vision")
                                 : (lane == QLatin1String("main") || lane == QLatin1String("librarian"));
    const ModelUpstreamConfig& config = m_context.upstream.config();
    // The lane's own refusal comes after the account's and before the rate's.
    std::optional<ServerResponse> laneRefusal;
    if (!laneFits)
        laneRefusal =
            ServerResponse::error(400, vision ? QStringLiteral("X-Tarvo-Lane must be \"vision\" here")
                                              : QStringLiteral("X-Tarvo-Lane must be \"main\" or "
                                                               "\"librarian\" here"));
    else if (!config.servesLane(lane))
        laneRefusal =
            ServerResponse::error(503, QStringLiteral("The %1 lane is not set up on this server").arg(lane));
    auto work = m_context.database.write([token = request.bearerToken(), now = m_context.clock.now(),
                                          laneRefusal = std::move(laneRefusal),
                                          perMinute = config.requestsPerMinute](Database& db) {
        return admitToLane(db, now, token, laneRefusal, perMinute);
    });
    const auto admitted = co_await std::move(work);
    if (const auto* refusal = std::get_if<ServerResponse>(&admitted))
        co_return *refusal;
    const QString accountID = std::get<QString>(admitted);

    // The app's bytes go on as they came, edited in place: several lanes of many MiB at once hold
    // little more than their bodies. Reading a body through takes time in proportion to it, so it
    // is done off the event loop, where it holds no other client. The body is moved on to the end
    // (a second reference of it would make the first edit in place copy it whole); the job is made
    // before it is awaited, as g++ 12 mishandles calls made within a co_await.
    auto reading = m_context.work.run(LaneBody::forModel, std::exchange(request.body, QByteArray()),
                                      config.modelFor(lane));
    std::optional<QByteArrayList> upstreamBody = co_await std::move(reading);
    if (!lifetime.alive())
        throw ServerStopping();
    if (!upstreamBody)
        co_return ServerResponse::error(400, QStringLiteral("The request body must be a JSON object"));
    const std::shared_ptr<UpstreamExchange> exchange =
        m_context.upstream.post(std::move(*upstreamBody), config.laneTimeoutSeconds, request.connection,
                                std::move(request.bodyCharge), accountID);
    while (!exchange->headKnown()) {
        co_await exchange->progress();
        if (!lifetime.alive())
            co_return upstreamFailureResponse(*exchange);
    }
    if (!exchange->status())
        co_return upstreamFailureResponse(*exchange);
    if (!exchange->isSuccess())
        co_return co_await relayUpstreamError(exchange);

    ServerResponse response;
    response.status = *exchange->status();
    response.contentType = exchange->contentType();
    if (response.contentType.isEmpty())
        response.contentType = QByteArrayLiteral("text/event-stream");
    response.stream = std::make_shared<LaneStream>(exchange, m_context.database, m_context.clock, accountID,
                                                   lane, lifetime);
    co_return response;
}

} // namespace wobblefen::server
