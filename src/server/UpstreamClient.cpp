#include "server/UpstreamClient.h"

#include "server/ResumeOnFirst.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace wobblefen::server {

namespace {

// Qt's HTTP/1.1 connections per host and manager.
constexpr int kConnectionsPerManager = 6;
// Beyond this many managers, requests wait for a connection.
constexpr std::size_t kMaxManagers = 64;
constexpr qint64 kErrorBodyBytes = 2000;
constexpr qint64 kReplyReadAheadBytes = 256 * 1024;

QUrl completionsUrl(const QUrl& base) {
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("chat/completions"));
    return url;
}

} // namespace

// ---- UpstreamExchange ----------------------------------------------------------------------------

UpstreamExchange::UpstreamExchange(QNetworkReply* reply, QPointer<QTcpSocket> client, QByteArray secret)
    : m_reply(reply), m_client(std::move(client)), m_secret(std::move(secret)) {
    if (!reply)
        return;
    // No one waits for an answer once the app's connection has gone or its input ended.
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || clientInputEnded(m_client)) {
        reply->abort();
        return;
    }
    QObject::connect(m_client.data(), &QAbstractSocket::disconnected, reply, &QNetworkReply::abort);
    QObject::connect(m_client.data(), &QIODevice::readChannelFinished, reply, &QNetworkReply::abort);
    QObject::connect(m_client.data(), &QObject::destroyed, reply, &QNetworkReply::abort);
}

UpstreamExchange::~UpstreamExchange() {
    if (!m_reply)
        return;
    if (!m_reply->isFinished())
        m_reply->abort();
    // Someone may be inside one of the reply's signals right now.
    m_reply->deleteLater();
}

std::optional<int> UpstreamExchange::status() const {
    if (!m_reply)
        return std::nullopt;
    const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return std::nullopt;
    return code.toInt();
}

bool UpstreamExchange::isSuccess() const {
    const std::optional<int> code = status();
    return code && *code >= 200 && *code <= 299;
}

QByteArray UpstreamExchange::contentType() const {
    return m_reply ? m_reply->rawHeader("Content-Type") : QByteArray();
}

bool UpstreamExchange::headKnown() const {
    return !m_reply || m_reply->isFinished() || status().has_value();
}

bool UpstreamExchange::atEnd() const {
    return !m_reply || (m_reply->isFinished() && m_reply->bytesAvailable() == 0);
}

QByteArray UpstreamExchange::readAvailable() {
    return m_reply ? m_reply->readAll() : QByteArray();
}

UpstreamExchange::Failure UpstreamExchange::failure() const {
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || clientInputEnded(m_client))
        return Failure::clientGone;
    if (!m_reply)
        return Failure::unreachable;
    switch (m_reply->error()) {
    case QNetworkReply::NoError:
        return Failure::none;
    // Qt ends a request that stayed silent past its transfer timeout as cancelled.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return Failure::timedOut;
    default:
        return Failure::unreachable;
    }
}

QString UpstreamExchange::errorText() const {
    return m_reply ? m_reply->errorString() : QStringLiteral("the request was dropped");
}

void UpstreamExchange::abort() {
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

QByteArray UpstreamExchange::redacted(QByteArray bytes, qint64 limit) const {
    if (!m_secret.isEmpty())
        bytes.replace(m_secret, QByteArray("[redacted]"));
    bytes.truncate(limit);
    return bytes;
}

// ---- ReplyProgress -------------------------------------------------------------------------------

bool ReplyProgress::await_ready() const noexcept {
    return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
}

void ReplyProgress::await_suspend(std::coroutine_handle<> handle) {
    // A reply that is deleted wakes it too.
    QNetworkReply* reply = m_reply.data();
    resumeOnFirst(handle, [reply](QObject* waiter, const auto& wake) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, waiter, wake);
        QObject::connect(reply, &QIODevice::readyRead, waiter, wake);
        QObject::connect(reply, &QNetworkReply::finished, waiter, wake);
        QObject::connect(reply, &QObject::destroyed, waiter, wake);
    });
}

// ---- UpstreamClient ------------------------------------------------------------------------------

UpstreamClient::UpstreamClient(ModelUpstreamConfig config) : m_config(std::move(config)) {}

UpstreamClient::~UpstreamClient() {
    QList<QPointer<QNetworkReply>> open;
    for (const Manager& manager : m_managers) {
        for (QNetworkReply* reply : manager.network->findChildren<QNetworkReply*>())
            open.append(reply);
    }
    for (const QPointer<QNetworkReply>& reply : open) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
}

UpstreamClient::Manager& UpstreamClient::managerWithRoom() {
    auto least = std::min_element(m_managers.begin(), m_managers.end(),
                                  [](const Manager& a, const Manager& b) { return *a.open < *b.open; });
    if (least != m_managers.end() &&
        (*least->open < kConnectionsPerManager || m_managers.size() >= kMaxManagers))
        return *least;
    Manager manager{std::make_unique<QNetworkAccessManager>(), std::make_shared<int>(0)};
    // The operator's key goes to the configured address only.
    manager.network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.network->setAutoDeleteReplies(false);
    m_managers.push_back(std::move(manager));
    return m_managers.back();
}

std::shared_ptr<UpstreamExchange> UpstreamClient::post(const QByteArray& body, int timeoutSeconds,
                                                       QPointer<QTcpSocket> client) {
    const QByteArray key = m_config.apiKey.toUtf8();
    if (!client || client->state() != QAbstractSocket::ConnectedState || clientInputEnded(client))
        return std::make_shared<UpstreamExchange>(nullptr, std::move(client), key);
    QNetworkRequest request(completionsUrl(m_config.baseUrl));
    request.setRawHeader("Content-Type", "application/json");
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key);
    // Silence for this long ends the request; a stream that keeps sending runs on.
    request.setTransferTimeout(timeoutSeconds * 1000);
    Manager& manager = managerWithRoom();
    QNetworkReply* reply = manager.network->post(request, body);
    // The reply is read only as fast as whoever waits on it reads it (a client behind on a stream,
    // most of all): past this much, Qt stops reading the service's connection, and the service waits.
    reply->setReadBufferSize(kReplyReadAheadBytes);
    ++*manager.open;
    QObject::connect(reply, &QObject::destroyed, [open = manager.open] { --*open; });
    return std::make_shared<UpstreamExchange>(reply, std::move(client), key);
}

// ---- helpers -------------------------------------------------------------------------------------

ServerResponse upstreamFailureResponse(const UpstreamExchange& exchange) {
    switch (exchange.failure()) {
    case UpstreamExchange::Failure::clientGone:
        return ServerResponse::error(499, QStringLiteral("The client closed the request"));
    case UpstreamExchange::Failure::timedOut:
        return ServerResponse::error(504, QStringLiteral("The model service did not answer in time"));
    case UpstreamExchange::Failure::none:
    case UpstreamExchange::Failure::unreachable:
        break;
    }
    return ServerResponse::error(502, QStringLiteral("The model service could not be reached"));
}

QCoro::Task<BodyPrefix> readBodyPrefix(std::shared_ptr<UpstreamExchange> exchange, qint64 limit) {
    BodyPrefix prefix;
    for (;;) {
        if (QNetworkReply* reply = exchange->reply(); reply && reply->bytesAvailable() > 0) {
            prefix.bytes += reply->read(limit + 1 - prefix.bytes.size());
            if (prefix.bytes.size() > limit) {
                prefix.bytes.truncate(limit);
                exchange->abort();
                co_return prefix;
            }
        }
        if (exchange->atEnd()) {
            prefix.complete = true;
            co_return prefix;
        }
        co_await ReplyProgress(exchange->reply());
    }
}

QCoro::Task<ServerResponse> relayUpstreamError(std::shared_ptr<UpstreamExchange> exchange) {
    const int status = exchange->status().value_or(502);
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
