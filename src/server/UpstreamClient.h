#pragma once

#include "server/HttpMessage.h"
#include "server/ModelUpstreamConfig.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace wobblefen::server {

// One request to the model service, owned by whoever reads it. Its reply is aborted when the
// client whose request it serves disconnects, and when the exchange goes while the reply is open.
class UpstreamExchange {
public:
    enum class Failure {
        none,
        // The app's connection went; nobody waits for an answer.
        clientGone,
        timedOut,
        unreachable,
    };

    // `reply` may be null: the client had gone before anything was sent. `secret` is the
    // operator's key, kept out of anything passed on to the app.
    UpstreamExchange(QNetworkReply* reply, QPointer<QTcpSocket> client, QByteArray secret = QByteArray());
    ~UpstreamExchange();
    UpstreamExchange(const UpstreamExchange&) = delete;
    UpstreamExchange& operator=(const UpstreamExchange&) = delete;

    QNetworkReply* reply() const { return m_reply.data(); }
    // The status, once the head has come.
    std::optional<int> status() const;
    bool isSuccess() const;
    QByteArray contentType() const;
    // The head has come, or the reply ended without one.
    bool headKnown() const;
    // The reply has ended (or is gone) and every byte of it has been read.
    bool atEnd() const;
    QByteArray readAvailable();
    // Why the reply ended without a status or broke off in its body; none when it ended well.
    Failure failure() const;
    // The transport's error text, for the log.
    QString errorText() const;
    void abort();
    // The first `limit` bytes of `bytes` once every occurrence of the operator's key is blanked
    // out; `bytes` should run a key's length past the limit, so that no part of one is left.
    QByteArray redacted(QByteArray bytes, qint64 limit) const;
    qsizetype secretLength() const { return m_secret.size(); }

private:
    QPointer<QNetworkReply> m_reply;
    QPointer<QTcpSocket> m_client;
    QByteArray m_secret;
};

// Suspends until the reply has news: its head, body bytes, its end, or its deletion (so a manager
// that goes never leaves a waiter behind). Resumes at once when there is already something.
class ReplyProgress {
public:
    explicit ReplyProgress(QNetworkReply* reply) : m_reply(reply) {}
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
};

// The operator's model service as the lanes and notes call it: POSTs to
// "<baseUrl>/chat/completions" with the operator's key, and nothing of the app's request but
// its body. Qt opens at most six connections to one host per network manager, so concurrent
// requests are spread over as many managers as they need.
class UpstreamClient {
public:
    explicit UpstreamClient(ModelUpstreamConfig config);
    // Aborts every open request: whoever waits on one resumes and ends.
    ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    const ModelUpstreamConfig& config() const { return m_config; }

    // Starts the request, unless the client has gone already. `timeoutSeconds` is how long the
    // reply may stay silent.
    std::shared_ptr<UpstreamExchange> post(const QByteArray& body, int timeoutSeconds,
                                           QPointer<QTcpSocket> client);

private:
    struct Manager {
        std::unique_ptr<QNetworkAccessManager> network;
        std::shared_ptr<int> open;
    };
    Manager& managerWithRoom();

    ModelUpstreamConfig m_config;
    std::vector<Manager> m_managers;
};

// The refusal for an exchange that ended without a status: 502 (not reachable), 504 (too slow),
// or 499 when the client went (never sent: nobody is listening).
ServerResponse upstreamFailureResponse(const UpstreamExchange& exchange);

// The first `limit` bytes of the body; the reply is stopped once they are in.
struct BodyPrefix {
    QByteArray bytes;
    // The body ended within the limit.
    bool complete = false;
};
QCoro::Task<BodyPrefix> readBodyPrefix(std::shared_ptr<UpstreamExchange> exchange, qint64 limit);

// What the app gets for a failed status: that status and at most 2,000 bytes of the body.
QCoro::Task<ServerResponse> relayUpstreamError(std::shared_ptr<UpstreamExchange> exchange);

} // namespace wobblefen::server
