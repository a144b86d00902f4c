#include "server/lanes/LaneStream.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Log.h"
#include "server/lanes/UpstreamClient.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/ModelUsageStore.h"

#include <utility>

namespace wobblefen::server {

namespace {

constexpr qint64 kErrorBodyBytes = 2000;
// How long a client told that no thread or descriptor could be had is asked to wait, as for other
// such work.
constexpr int kNoThreadRetrySeconds = 5;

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

} // namespace

LaneStream::LaneStream(std::shared_ptr<UpstreamExchange> exchange, DatabasePool& database, const Clock& clock,
                       QString accountID, QString lane, Lifetime lifetime)
    : m_exchange(std::move(exchange)), m_database(database), m_clock(clock),
      m_accountID(std::move(accountID)), m_lane(std::move(lane)), m_lifetime(std::move(lifetime)) {}

QCoro::Task<std::optional<QByteArray>> LaneStream::next() {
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

void LaneStream::cancel() {
    m_exchange->abort();
    if (!std::exchange(m_settled, true) && m_lifetime.alive())
        m_database.post(QStringLiteral("model usage not recorded"), usageRecord());
}

void LaneStream::UsageRecord::operator()(Database& db) const {
    const SnapshotClock clock(now);
    ModelUsageStore(db, clock).recordRequest(accountID, lane, promptTokens, completionTokens);
}

LaneStream::UsageRecord LaneStream::usageRecord() const {
    return UsageRecord{m_accountID, m_lane, m_promptTokens, m_completionTokens, m_clock.now()};
}

void LaneStream::scan(const QByteArray& piece) {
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

ServerResponse upstreamFailureResponse(const UpstreamExchange& exchange) {
    const UpstreamExchange::Failure failure = exchange.failure();
    if (failure != UpstreamExchange::Failure::clientGone && !exchange.aborted())
        rurezLog(QStringLiteral("model service request failed"), exchange.errorText());
    switch (failure) {
    case UpstreamExchange::Failure::clientGone:
        return ServerResponse::error(499, QStringLiteral("The client closed the request"));
    case UpstreamExchange::Failure::timedOut:
        return ServerResponse::error(504, QStringLiteral("The model service did not answer in time"));
    case UpstreamExchange::Failure::noResource: {
        // As other work no thread could be had for.
        ServerResponse response =
            ServerResponse::error(503, QStringLiteral("The server is busy \u2014 try again shortly"));
        response.withHeader("Retry-After", QByteArray::number(kNoThreadRetrySeconds));
        return response;
    }
    case UpstreamExchange::Failure::none:
    case UpstreamExchange::Failure::unreachable:
        break;
    }
    return ServerResponse::error(502, QStringLiteral("The model service could not be reached"));
}

QCoro::Task<BodyPrefix> readBodyPrefix(std::shared_ptr<UpstreamExchange> exchange, qint64 limit) {
    BodyPrefix prefix;
    for (;;) {
        prefix.bytes += exchange->readAvailable();
        if (prefix.bytes.size() > limit) {
            prefix.bytes.truncate(limit);
            exchange->abort();
            co_return prefix;
        }
        if (exchange->atEnd()) {
            prefix.complete = true;
            co_return prefix;
        }
        co_await exchange->progress();
    }
}

QCoro::Task<ServerResponse> relayUpstreamError(std::shared_ptr<UpstreamExchange> exchange) {
    const int status = exchange->status().value_or(502);
    rurezLog(QStringLiteral("model service answered %1").arg(status), exchange->peer());
    const QByteArray contentType = exchange->contentType();
    const BodyPrefix body = co_await readBodyPrefix(exchange, kErrorBodyBytes + exchange->secretLength());
    // Only a status the service sent is passed on; anything else (a redirect) is no answer.
    if (status < 400 || status > 599)
        co_return ServerResponse::error(502, QStringLiteral("The model service gave no usable answer"));
    // Some services quote the key they refused.
    co_return ServerResponse{status,
                             contentType.isEmpty() ? QByteArrayLiteral("text/plain") : contentType,
                             exchange->redacted(body.bytes, kErrorBodyBytes),
                             {},
                             nullptr};
}

} // namespace wobblefen::server
