#include "server/lanes/UpstreamExchange.h"

#include "server/http/HttpMessage.h"
#include "server/outbound/UpstreamConnection.h"

namespace wobblefen::server {

UpstreamExchange::UpstreamExchange(UpstreamConnection* connection, QPointer<QTcpSocket> client,
                                   QByteArray secret)
    : m_connection(connection), m_client(std::move(client)), m_secret(std::move(secret)) {
    if (!connection)
        return;
    // No one waits for an answer once the app's connection has gone or its input ended.
    connection->abortWhenGone(m_client);
}

UpstreamExchange::~UpstreamExchange() {
    if (!m_connection)
        return;
    m_connection->abort();
    // Someone may be inside one of its signals right now.
    m_connection->deleteLater();
}

UpstreamProgress UpstreamExchange::progress() const {
    return UpstreamProgress(m_connection.data());
}

std::optional<int> UpstreamExchange::status() const {
    return m_connection ? m_connection->status() : std::nullopt;
}

bool UpstreamExchange::isSuccess() const {
    const std::optional<int> code = status();
    return code && *code >= 200 && *code <= 299;
}

QByteArray UpstreamExchange::contentType() const {
    return m_connection ? m_connection->header("Content-Type") : QByteArray();
}

bool UpstreamExchange::headKnown() const {
    return !m_connection || m_connection->headKnown();
}

bool UpstreamExchange::atEnd() const {
    return !m_connection || m_connection->ended();
}

QByteArray UpstreamExchange::readAvailable() {
    return m_connection ? m_connection->read() : QByteArray();
}

UpstreamExchange::Failure UpstreamExchange::failure() const {
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || clientInputEnded(m_client))
        return Failure::clientGone;
    if (!m_connection)
        return Failure::unreachable;
    switch (m_connection->error()) {
    case UpstreamConnection::Error::none:
        return Failure::none;
    case UpstreamConnection::Error::timedOut:
        return Failure::timedOut;
    case UpstreamConnection::Error::noResource:
        return Failure::noResource;
    case UpstreamConnection::Error::unreachable:
    case UpstreamConnection::Error::aborted:
        break;
    }
    return Failure::unreachable;
}

QString UpstreamExchange::errorText() const {
    return m_connection ? m_connection->errorText() : QStringLiteral("the request was dropped");
}

QString UpstreamExchange::peer() const {
    return m_connection ? m_connection->peer() : QString();
}

bool UpstreamExchange::aborted() const {
    return !m_connection || m_connection->error() == UpstreamConnection::Error::aborted;
}

void UpstreamExchange::abort() {
    if (m_connection)
        m_connection->abort();
}

QByteArray UpstreamExchange::redacted(QByteArray bytes, qint64 limit) const {
    if (!m_secret.isEmpty())
        bytes.replace(m_secret, QByteArray("[redacted]"));
    bytes.truncate(limit);
    return bytes;
}

} // namespace wobblefen::server
