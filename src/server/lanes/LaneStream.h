#pragma once

#include "server/base/Lifetime.h"
#include "server/http/HttpMessage.h"
#include "wire/StreamChunk.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;
class DatabasePool;
class UpstreamExchange;

// The reply of a lane, passed on to the app as it arrives. Usage events are read on the way
// through and counted for the account and lane once the stream ends, however it ends.
class LaneStream final : public StreamedBody {
public:
    LaneStream(std::shared_ptr<UpstreamExchange> exchange, DatabasePool& database, const Clock& clock,
               QString accountID, QString lane, Lifetime lifetime);

    // Called only as the client takes what it was sent: the service is read no further ahead. The
    // server holds the stream while it waits here.
    QCoro::Task<std::optional<QByteArray>> next() override;
    void cancel() override;

private:
    struct UsageRecord {
        QString accountID;
        QString lane;
        qint64 promptTokens;
        qint64 completionTokens;
        QDateTime now;
        void operator()(Database& db) const;
    };

    UsageRecord usageRecord() const;
    // Only lines that can hold a usage report are decoded.
    void scan(const QByteArray& piece);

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

// What the app is answered for an exchange that ended without a status: 502 (not reachable), 504
// (too slow), or 499 when the client went (never sent: nobody is listening).
ServerResponse upstreamFailureResponse(const UpstreamExchange& exchange);

// The first `limit` bytes of the body; the exchange is stopped once they are in.
struct BodyPrefix {
    QByteArray bytes;
    // The body ended within the limit.
    bool complete = false;
};
QCoro::Task<BodyPrefix> readBodyPrefix(std::shared_ptr<UpstreamExchange> exchange, qint64 limit);

// What the app gets for a failed status: that status and at most 2,000 bytes of the body.
QCoro::Task<ServerResponse> relayUpstreamError(std::shared_ptr<UpstreamExchange> exchange);

} // namespace wobblefen::server
