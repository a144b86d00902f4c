#pragma once

#include "server/outbound/UpstreamProgress.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <optional>

namespace wobblefen::server {

class UpstreamConnection;

// One request to the model service, owned by whoever reads it. Its connection is aborted when the
// client whose request it serves disconnects, and when the exchange goes while it is open.
class UpstreamExchange {
public:
    enum class Failure {
        none,
        // The app's connection went; nobody waits for an answer.
        clientGone,
        timedOut,
        unreachable,
        // No thread could be had to look the service's name up, or no descriptor to connect.
        noResource,
    };

    // `connection` may be null: the client had gone before anything was sent. `secret` is the
    // operator's key, kept out of anything passed on to the app.
    UpstreamExchange(UpstreamConnection* connection, QPointer<QTcpSocket> client,
                     QByteArray secret = QByteArray());
    ~UpstreamExchange();
    UpstreamExchange(const UpstreamExchange&) = delete;
    UpstreamExchange& operator=(const UpstreamExchange&) = delete;

    // The status, once the head has come.
    std::optional<int> status() const;
    bool isSuccess() const;
    QByteArray contentType() const;
    // The head has come, or the exchange ended without one.
    bool headKnown() const;
    // The exchange has ended (or is gone) and every byte of it has been read.
    bool atEnd() const;
    // What has come of the body; the service is read no further ahead than this is called.
    QByteArray readAvailable();
    // Suspends until there is news (see UpstreamProgress).
    UpstreamProgress progress() const;
    // Why the exchange ended without a status or broke off in its body; none when it ended well.
    Failure failure() const;
    // The transport's error text, for the log: it names the service and the address it was
    // connected to, or those tried.
    QString errorText() const;
    // The service and the address it was connected to, for the log.
    QString peer() const;
    // The request was ended from this side (its client left, or the server is stopping).
    bool aborted() const;
    void abort();
    // The first `limit` bytes of `bytes` once every occurrence of the operator's key is blanked
    // out; `bytes` should run a key's length past the limit, so that no part of one is left.
    QByteArray redacted(QByteArray bytes, qint64 limit) const;
    qsizetype secretLength() const { return m_secret.size(); }

private:
    QPointer<UpstreamConnection> m_connection;
    QPointer<QTcpSocket> m_client;
    QByteArray m_secret;
};

} // namespace wobblefen::server
