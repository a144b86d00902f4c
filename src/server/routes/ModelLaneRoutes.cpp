#include "server/routes/ModelLaneRoutes.h"

#include "core/Error.h"
#include "core/Log.h"
#include "llm/StreamChunk.h"
#include "server/base/WorkThreads.h"
#include "server/lanes/LaneBody.h"
#include "server/lanes/ModelRateLimit.h"
#include "server/lanes/UpstreamClient.h"
#include "server/routes/Answers.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/ModelUsageStore.h"
#include "server/storage/RateLimiter.h"

#include <QCoroFuture>

namespace wobblefen::server {

namespace {

const QByteArray kLaneHeader = QByteArrayLiteral("X-Tarvo-Lane");

// The model service's stream broke off before its end.
class UpstreamCut final : public Error {
public:
    explicit UpstreamCut(QString detail) : m_detail(std::move(detail)) {}
    QString description() const override {
        return QStringLiteral("the model service's stream broke off: ") + m_detail;
    }

private:
    QString m_detail;
};

// The reply of a lane, passed on as it arrives. Usage events are read on the way through and
// counted once the stream ends, however it ends.
class LaneStream final : public StreamedBody {
public:
    LaneStream(std::shared_ptr<UpstreamExchange> exchange, DatabasePool& database, const Clock& clock,
               QString accountID, QString lane, Lifetime lifetime)
        : m_exchange(std::move(exchange)), m_database(database), m_clock(clock),
          m_accountID(std::move(accountID)), m_lane(std::move(lane)), m_lifetime(std::move(lifetime)) {}

    // Called only as the client takes what it was sent: the service is read no further ahead. The
    // server holds the stream while it waits here.
    QCoro::Task<std::optional<QByteArray>> next() override {
        for (;;) {
            if (QByteArray piece = m_exchange->readAvailable(); !piece.isEmpty()) {
                scan(piece);
                co_return piece;
            }
            if (m_exchange->atEnd()) {
                // Counted before the stream ends, so the account's next request sees it.
                if (!std::exchange(m_settled, true)) {
                    try {
                        auto work = m_database.write(usageRecord());
                        co_await std::move(work);
                    } catch (const DatabaseError& e) {
                        rurezLog(QStringLiteral("model usage not recorded"), e.description());
                    }
                }
                const UpstreamExchange::Failure failure = m_exchange->failure();
                if (failure != UpstreamExchange::Failure::none &&
                    failure != UpstreamExchange::Failure::clientGone)
                    throw UpstreamCut(m_exchange->errorText());
                co_return std::nullopt;
            }
            co_await m_exchange->progress();
            if (!m_lifetime.alive())
                co_return std::nullopt;
        }
    }

    void cancel() override {
        m_exchange->abort();
        if (!std::exchange(m_settled, true) && m_lifetime.alive())
            m_database.post(QStringLiteral("model usage not recorded"), usageRecord());
    }

private:
    struct UsageRecord {
        QString accountID;
        QString lane;
        qint64 promptTokens;
        qint64 completionTokens;
        QDateTime now;
        void operator()(Database& db) const {
            const SnapshotClock clock(now);
            ModelUsageStore(db, clock).recordRequest(accountID, lane, promptTokens, completionTokens);
        }
    };

    UsageRecord usageRecord() const {
        return UsageRecord{m_accountID, m_lane, m_promptTokens, m_completionTokens, m_clock.now()};
    }

    // Only lines that can hold a usage report are decoded.
    void scan(const QByteArray& piece) {
        m_lines.append(piece);
        while (const std::optional<QByteArray> line = m_lines.nextLine()) {
            if (!line->contains("\"usage\""))
                continue;
            const std::optional<QByteArrayView> payload = serverSentEventData(*line);
            if (!payload)
                continue;
            const std::optional<StreamChunk> chunk = StreamChunk::decode(*payload);
            if (chunk && chunk->usage && (chunk->usage->promptTokens || chunk->usage->completionTokens)) {
                m_promptTokens = chunk->usage->promptTokens.value_or(0);
                m_completionTokens = chunk->usage->completionTokens.value_or(0);
            }
        }
    }

    std::shared_ptr<UpstreamExchange> m_exchange;
    DatabasePool& m_database;
    const Clock& m_clock;
    QString m_accountID;
    QString m_lane;
    Lifetime m_lifetime;
    LineSplitter m_lines;
    qint64 m_promptTokens = 0;
    qint64 m_completionTokens = 0;
    bool m_settled = false;
};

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
    // The account, the lane and the rate, in that order; the rate counts only requests that pass
    // the others.
    auto work = m_context.database.write([token = request.bearerToken(), now = m_context.clock.now(), vision,
                                          laneFits, lane, served = config.servesLane(lane),
                                          perMinute = config.requestsPerMinute](
                                             Database& db) -> std::variant<QString, ServerResponse> {
        const auto account = requestAccount(db, now, token);
        if (std::holds_alternative<ServerResponse>(account))
            return account;
        if (!laneFits) {
            return ServerResponse::error(400, vision ? QStringLiteral("X-Tarvo-Lane must be \"vision\" here")
                                                     : QStringLiteral("X-Tarvo-Lane must be \"main\" or "
                                                                      "\"librarian\" here"));
        }
        if (!served)
            return ServerResponse::error(
                503, QStringLiteral("The %1 lane is not set up on this server").arg(lane));
        const SnapshotClock clock(now);
        RateLimiter limiter(db, clock);
        if (auto refusal = modelRateRefusal(limiter, std::get<QString>(account), perMinute))
            return *refusal;
        return account;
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
                                std::move(request.bodyCharge));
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
