#pragma once

#include "server/base/HostLookups.h"
#include "server/http/HttpMessage.h"
#include "server/lanes/ModelUpstreamConfig.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

class QTimer;

namespace wobblefen::server {
class AddressRace;
}

namespace wobblefen::server {

class BodyCharge;

// One HTTP/1.1 request to the model service on a connection of its own, read only as fast as its
// reader takes the body: the socket holds at most a little of it, and while nobody reads, nothing
// more is taken from the service's connection, so the service waits on its side. (Qt's network
// access manager reads in a thread of its own, and does not reliably stop there.) A host name is
// looked up on the server's own lookup threads; the service's name stays the name TLS checks and
// the request's Host.
class UpstreamConnection final : public QObject {
    Q_OBJECT
public:
    enum class Error {
        none,
        timedOut,
        // Not reachable, broken off, or no answer that could be read.
        unreachable,
        aborted,
        // The service's name could not be looked up: no thread could be had for it.
        noThread,
    };

    // What must have come within the request's time of its start.
    enum class Deadline {
        // The answer's head: a body may run long as long as it keeps coming.
        head,
        // The whole answer.
        answer,
    };

    // The request is `head` and the parts of `body` one after another, each handed to the socket as
    // it is (shared, not copied). `timeoutMs` is how long the exchange may stay silent (or its reader
    // not read), the lookup of the service's name and the connecting included, and how long after
    // its start what `deadline` names must have come, however the service sends.
    UpstreamConnection(const QUrl& url, QByteArray head, QByteArrayList body, int timeoutMs,
                       Deadline deadline, HostLookups& lookups, QObject* parent);
    ~UpstreamConnection() override { releaseCloseWatch(); }

    std::optional<int> status() const { return m_status; }
    QByteArray header(QByteArrayView name) const;
    bool headKnown() const { return m_phase != Phase::head; }
    // The answer ended, well or not, and every body byte that came was read.
    bool ended() const { return m_phase == Phase::done || m_phase == Phase::failed; }
    // Something changed since the last read: the head, body bytes or the end.
    bool hasNews() const;
    // The body bytes that have come (at most a little over the socket's read-ahead).
    QByteArray read();
    Error error() const { return m_error; }
    QString errorText() const { return m_errorText; }
    void abort();
    // Holds the charge of the app's body that the request was made from to the server's body budget
    // until the request is all handed to the kernel, or the connection is over.
    void holdUntilSent(std::shared_ptr<BodyCharge> charge);

Q_SIGNALS:
    void progressed();

private:
    enum class Phase { head, body, done, failed };
    enum class Framing { length, chunked, toClose };
    enum class ChunkPart { size, data, dataEnd, trailer };

    // Connects to the service, looking its name up first when it is no address.
    void connectToService(const QUrl& url, HostLookups& lookups);
    void onLookedUp();
    // Connects to the first of `addresses` that answers.
    void race(const QList<QHostAddress>& addresses);
    void onConnected(int descriptor);
    void send();
    // Lets go of what of the request was not sent: nothing more of it goes out.
    void dropRequest();
    void onReadyRead();
    // Lets go of the request once the socket holds nothing of it.
    void onRequestWritten();
    void onEnded();
    void takeHead();
    // Decodes what the socket holds into `out`; false when the framing is broken.
    bool decode(QByteArray& out);
    void finishIfDrained();
    // An answer framed by the close ends well only when the service closed in order: no reset,
    // and over TLS with close_notify.
    void watchTheClose();
    bool closedInOrder() const;
    void releaseCloseWatch();
    void succeed();
    void fail(Error error, const QString& text);

    QTcpSocket* m_socket;
    QTimer* m_silence;
    QTimer* m_deadline;
    Deadline m_deadlineCovers;
    // The service's name as the URL gives it, and its port.
    QString m_host;
    quint16 m_port = 0;
    // The lookup under way, if any, then the connecting.
    QFutureWatcher<HostAddresses>* m_lookup = nullptr;
    AddressRace* m_race = nullptr;
    // What of the request is not yet handed to the socket.
    QByteArray m_requestHead;
    QByteArrayList m_requestBody;
    std::shared_ptr<BodyCharge> m_charge;
    Phase m_phase = Phase::head;
    Framing m_framing = Framing::toClose;
    ChunkPart m_chunkPart = ChunkPart::size;
    // Body bytes still owed: of the whole body (length) or of the chunk being read.
    qint64 m_remaining = 0;
    // Taken from the socket and not yet decoded: the start of a head, or of a chunk's framing.
    QByteArray m_raw;
    // Body bytes in `m_raw` that were not yet offered to the reader.
    bool m_fresh = false;
    std::optional<int> m_status;
    QList<HttpHeader> m_headers;
    Error m_error = Error::none;
    QString m_errorText;
    // A duplicate of a plain connection's descriptor while an answer framed by the close is read.
    int m_closeWatch = -1;
    // The service sent TLS close_notify: nothing more comes, whatever the connection does.
    bool m_closeNotified = false;
};

// The head of a `method` request to `url` with `headers` and a body of `bodySize` bytes (negative:
// none), on a connection that closes after it.
QByteArray upstreamRequestHead(const QByteArray& method, const QUrl& url, const QList<HttpHeader>& headers,
                               qsizetype bodySize);

// Suspends until the connection has news: its head, body bytes, its end, or its deletion (so a
// client that goes never leaves a waiter behind). Resumes at once when there is already something.
class UpstreamProgress {
public:
    explicit UpstreamProgress(UpstreamConnection* connection) : m_connection(connection) {}
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    QPointer<UpstreamConnection> m_connection;
};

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
        // No thread could be had to look the service's name up.
        noThread,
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
    UpstreamProgress progress() const { return UpstreamProgress(m_connection.data()); }
    // Why the exchange ended without a status or broke off in its body; none when it ended well.
    Failure failure() const;
    // The transport's error text, for the log.
    QString errorText() const;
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
    // after another. `timeoutSeconds` is how long the exchange may stay silent. `charge` is the
    // charge of the app's body that `body` was made from: it ends once `body` is handed on, and
    // meanwhile the request may be refused for another body's room, as its client's that nobody
    // waits for any more.
    std::shared_ptr<UpstreamExchange> post(QByteArrayList body, int timeoutSeconds,
                                           QPointer<QTcpSocket> client, std::shared_ptr<BodyCharge> charge);

private:
    ModelUpstreamConfig m_config;
    HostLookups& m_lookups;
    // The parent of every open connection.
    std::unique_ptr<QObject> m_connections;
};

} // namespace wobblefen::server
