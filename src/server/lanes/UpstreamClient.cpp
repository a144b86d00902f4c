#include "server/lanes/UpstreamClient.h"

#include "server/http/BodyBudget.h"
#include "server/http/HttpMessage.h"
#include "server/outbound/UpstreamConnection.h"

#include <QUrl>

#include <utility>

namespace wobblefen::server {

namespace {

QUrl completionsUrl(const QUrl& base) {
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("chat/completions"));
    return url;
}

} // namespace

UpstreamClient::UpstreamClient(ModelUpstreamConfig config, HostLookups& lookups)
    : m_config(std::move(config)), m_lookups(lookups), m_connections(std::make_unique<QObject>()) {}

UpstreamClient::~UpstreamClient() {
    const QList<UpstreamConnection*> open =
        m_connections->findChildren<UpstreamConnection*>(Qt::FindDirectChildrenOnly);
    for (UpstreamConnection* connection : open)
        connection->abort();
}

std::shared_ptr<UpstreamExchange> UpstreamClient::post(QByteArrayList body, int timeoutSeconds,
                                                       QPointer<QTcpSocket> client,
                                                       std::shared_ptr<BodyCharge> charge,
                                                       const QString& accountID) {
    const QByteArray key = m_config.apiKey.toUtf8();
    if (!client || client->state() != QAbstractSocket::ConnectedState || clientInputEnded(client))
        return std::make_shared<UpstreamExchange>(nullptr, std::move(client), key);
    if (charge)
        charge->awaitAnswer();
    const QUrl url = completionsUrl(m_config.baseUrl);
    // The operator's key goes to the configured address only: a redirect is no answer.
    qsizetype size = 0;
    for (const QByteArray& part : std::as_const(body))
        size += part.size();
    QList<HttpHeader> headers{{"Content-Type", "application/json"}};
    if (!key.isEmpty())
        headers.append(HttpHeader("Authorization", "Bearer " + key));
    QByteArray head = upstreamRequestHead("POST", url, headers, size);
    // A stream may run long, as long as it keeps coming; its head may not.
    auto* connection = new UpstreamConnection(url, std::move(head), std::move(body), timeoutSeconds * 1000,
                                              UpstreamConnection::Deadline::head, m_lookups,
                                              QStringLiteral("account ") + accountID, m_connections.get());
    connection->holdUntilSent(std::move(charge));
    return std::make_shared<UpstreamExchange>(connection, std::move(client), key);
}

} // namespace wobblefen::server
