#pragma once

#include "server/http/HttpMessage.h"
#include "server/outbound/HostLookups.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>
#include <optional>

class QTimer;

namespace wobblefen::server {

class AddressRace;
class BodyCharge;

// One HTTP/1.1 request to a service the server calls (the model service, a sign-in provider) on a
// connection of its own, read only as fast as its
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
        // No thread could be had to look the service's name up, or no descriptor to connect to it.
        noResource,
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
    // its start what `deadline` names must have come, however the service sends. `client` names
    // whose request it is, for the bound on connection attempts (see AddressRace).
    UpstreamConnection(const QUrl& url, QByteArray head, QByteArrayList body, int timeoutMs,
                       Deadline deadline, HostLookups& lookups, QString client, QObject* parent);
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
    // Why it failed, naming the service and the address it was connected to, or the addresses
    // tried.
    QString errorText() const { return m_errorText; }
    // The service as the log names it: its name and port, and the address it was connected to.
    QString peer() const;
    void abort();
    // Aborts the request when `client` (the connection of the request it serves) goes or ends its
    // input, or at once when it has: nobody waits for the answer then.
    void abortWhenGone(const QPointer<QTcpSocket>& client);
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
    void connectToService(HostLookups& lookups);
    // The service and where it was reached or tried, for an error text.
    QString where() const;
    void onLookedUp();
    // Connects to the first of `addresses` that answers.
    void race(const QList<QHostAddress>& addresses);
    void onConnected(int descriptor, const QHostAddress& address);
    // Lets go of the connecting: no attempt of it stays open or signals.
    void dropRace();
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
    // The service's name is an address, not looked up.
    bool m_hostIsAddress = false;
    // Whose request this is.
    QString m_client;
    // The lookup under way, if any, then the connecting.
    QFutureWatcher<HostAddresses>* m_lookup = nullptr;
    AddressRace* m_race = nullptr;
    // The address the connection was made to, once it was, and those tried, once the connecting is
    // over.
    QHostAddress m_connectedTo;
    QList<QHostAddress> m_tried;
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

} // namespace wobblefen::server
