#pragma once

#include "server/lanes/ModelUpstreamConfig.h"
#include "server/lanes/UpstreamExchange.h"

#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace wobblefen::server {

class BodyCharge;
class HostLookups;

// The operator's model service as the lanes and notes call it: POSTs to
// "<baseUrl>/chat/completions" with the operator's key, and nothing of the app's request but
// its body, each on a connection of its own.
class UpstreamClient {
public:
    UpstreamClient(ModelUpstreamConfig config, HostLookups& lookups);
    // Aborts every open request: whoever waits on one resumes and ends.
    ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    const ModelUpstreamConfig& config() const { return m_config; }

    // Starts the request, unless the client has gone already; its body is the parts of `body` one
    // after another. `timeoutSeconds` is how long the exchange may stay silent, and by when after
    // its start the answer's head must have come. `charge` is the
    // charge of the app's body that `body` was made from: it ends once `body` is handed on, and
    // meanwhile the request may be refused for another body's room, as its client's that nobody
    // waits for any more. `accountID` is whose request it is.
    std::shared_ptr<UpstreamExchange> post(QByteArrayList body, int timeoutSeconds,
                                           QPointer<QTcpSocket> client, std::shared_ptr<BodyCharge> charge,
                                           const QString& accountID);

private:
    ModelUpstreamConfig m_config;
    HostLookups& m_lookups;
    // The parent of every open connection.
    std::unique_ptr<QObject> m_connections;
};

} // namespace wobblefen::server
