#include "server/outbound/UpstreamConnection.h"

#include "server/base/WorkThreads.h"
#include "server/http/BodyBudget.h"
#include "server/outbound/AddressRace.h"

#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <utility>

namespace wobblefen::server {

namespace {

// What the socket takes in of the service's answer ahead of its reader.
constexpr qint64 kReadAheadBytes = 64 * 1024;
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// A chunk's size line, or a trailer line.
constexpr qsizetype kMaxFramingLine = 4096;

bool isTls(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray upstreamRequestHead(const QByteArray& method, const QUrl& url, const QList<HttpHeader>& headers,
                               qsizetype bodySize) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isTls(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (bodySize >= 0)
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

UpstreamConnection::UpstreamConnection(const QUrl& url, QByteArray head, QByteArrayList body, int timeoutMs,
                                       Deadline deadline, HostLookups& lookups, QString client,
                                       QObject* parent)
    : QObject(parent), m_deadlineCovers(deadline), m_client(std::move(client)),
      m_requestHead(std::move(head)), m_requestBody(std::move(body)) {
    const bool tls = isTls(url);
    m_host = url.host();
    m_port = quint16(url.port(tls ? 443 : 80));
    m_socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // Past this, the socket stops reading the service's connection until the reader takes some.
    m_socket->setReadBufferSize(kReadAheadBytes);
    m_silence = new QTimer(this);
    m_silence->setSingleShot(true);
    m_silence->setInterval(timeoutMs);
    connect(m_silence, &QTimer::timeout, this, [this, timeoutMs] {
        fail(Error::timedOut, QStringLiteral("the service was silent for %1 s").arg(timeoutMs / 1000));
        Q_EMIT progressed();
    });
    // However the service sends, a byte now and then included.
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(timeoutMs);
    connect(m_deadline, &QTimer::timeout, this, [this, timeoutMs] {
        fail(Error::timedOut, QStringLiteral("the service did not answer within %1 s").arg(timeoutMs / 1000));
        Q_EMIT progressed();
    });
    connect(m_socket, &QIODevice::readyRead, this, &UpstreamConnection::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, m_silence, qOverload<>(&QTimer::start));
    connect(m_socket, &QIODevice::bytesWritten, this, &UpstreamConnection::onRequestWritten);
    connect(m_socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // Nothing more of the request goes out.
        if (state == QAbstractSocket::UnconnectedState)
            dropRequest();
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, &UpstreamConnection::onEnded);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this, tls](QAbstractSocket::SocketError error) {
        if (ended())
            return;
        m_errorText = m_socket->errorString();
        // The service's close_notify, which Qt tells of only by this error: nothing more comes, and
        // the connection stays open until this side closes it (a service may wait for that).
        if (tls && error == QAbstractSocket::RemoteHostClosedError &&
            m_errorText == QSslSocket::tr("The TLS/SSL connection has been closed")) {
            m_closeNotified = true;
            // Not from inside Qt's TLS reading, which this may end.
            QMetaObject::invokeMethod(this, &UpstreamConnection::onEnded, Qt::QueuedConnection);
            return;
        }
        // A failed handshake; a close is seen through `disconnected`.
        if (m_phase == Phase::head && error != QAbstractSocket::RemoteHostClosedError) {
            fail(Error::unreachable, m_errorText);
            Q_EMIT progressed();
        } else if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            onEnded();
        }
    });
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        QTimer::singleShot(0, this, [this, scheme] {
            fail(Error::unreachable, QStringLiteral("the scheme \"%1\" is not served").arg(scheme));
            Q_EMIT progressed();
        });
        return;
    }
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket)) {
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &UpstreamConnection::onRequestWritten);
        connect(ssl, &QSslSocket::encrypted, this, &UpstreamConnection::send);
    }
    m_silence->start();
    m_deadline->start();
    connectToService(lookups);
}

void UpstreamConnection::send() {
    m_socket->write(std::exchange(m_requestHead, QByteArray()));
    for (const QByteArray& part : std::exchange(m_requestBody, QByteArrayList()))
        m_socket->write(part);
    m_silence->start();
}

void UpstreamConnection::dropRequest() {
    m_requestHead = QByteArray();
    m_requestBody = QByteArrayList();
    m_charge.reset();
}

void UpstreamConnection::connectToService(HostLookups& lookups) {
    if (QHostAddress address; address.setAddress(m_host)) {
        m_hostIsAddress = true;
        race({address});
        return;
    }
    if (std::optional<QList<QHostAddress>> known = lookups.known(m_host)) {
        race(*known);
        return;
    }
    QFuture<HostAddresses> lookup;
    try {
        lookup = lookups.lookUp(m_host);
    } catch (const NoThreadForWork&) {
        // Whoever waits hears of it from the event loop.
        QTimer::singleShot(0, this, [this] {
            fail(Error::noResource, QStringLiteral("no thread could be had to look \"%1\" up").arg(m_host));
            Q_EMIT progressed();
        });
        return;
    }
    m_lookup = new QFutureWatcher<HostAddresses>(this);
    connect(m_lookup, &QFutureWatcherBase::finished, this, &UpstreamConnection::onLookedUp);
    m_lookup->setFuture(lookup);
}

void UpstreamConnection::onLookedUp() {
    QFutureWatcher<HostAddresses>* const watcher = std::exchange(m_lookup, nullptr);
    watcher->deleteLater();
    QFuture<HostAddresses> lookup = watcher->future();
    if (ended())
        return;
    HostAddresses found;
    try {
        // Throws what the lookup failed with.
        lookup.waitForFinished();
        if (!lookup.isCanceled() && lookup.resultCount() > 0)
            found = lookup.result();
        else
            found.error = QStringLiteral("the lookup of \"%1\" was dropped").arg(m_host);
    } catch (const NoThreadForWork&) {
        fail(Error::noResource, QStringLiteral("no thread could be had to look \"%1\" up").arg(m_host));
        Q_EMIT progressed();
        return;
    } catch (...) {
        found.error = QStringLiteral("the lookup of \"%1\" was dropped").arg(m_host);
    }
    if (found.addresses.isEmpty()) {
        fail(Error::unreachable, found.error);
        Q_EMIT progressed();
        return;
    }
    race(found.addresses);
}

void UpstreamConnection::race(const QList<QHostAddress>& addresses) {
    m_race = new AddressRace(addresses, m_port, m_client, this);
    connect(m_race, &AddressRace::won, this, &UpstreamConnection::onConnected);
    connect(m_race, &AddressRace::lost, this, [this](const QString& why, bool noDescriptor) {
        fail(noDescriptor ? Error::noResource : Error::unreachable, why);
        Q_EMIT progressed();
    });
    m_race->start();
}

void UpstreamConnection::dropRace() {
    if (AddressRace* race = std::exchange(m_race, nullptr)) {
        m_tried = race->tried();
        // Its attempts close now: one that connects later would otherwise signal nobody and keep
        // its descriptor. It may be inside a signal of its own: it goes once that returns.
        race->cancel();
        race->disconnect(this);
        race->deleteLater();
    }
}

void UpstreamConnection::onConnected(int descriptor, const QHostAddress& address) {
    dropRace();
    if (ended() || !m_socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        if (!ended()) {
            fail(Error::unreachable, m_socket->errorString());
            Q_EMIT progressed();
        }
        return;
    }
    m_connectedTo = address;
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket)) {
        // TLS checks the service's certificate against its name, and tells it the name.
        ssl->setPeerVerifyName(m_host);
        ssl->startClientEncryption();
    } else {
        send();
    }
}

QString UpstreamConnection::peer() const {
    QString service = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    service += u':' + QString::number(m_port);
    if (!m_hostIsAddress && !m_connectedTo.isNull())
        service += QStringLiteral(" at ") + m_connectedTo.toString();
    return service;
}

QString UpstreamConnection::where() const {
    if (!m_connectedTo.isNull())
        return peer();
    const QList<QHostAddress>& tried = m_race ? m_race->tried() : m_tried;
    if (m_hostIsAddress || tried.isEmpty())
        return peer();
    QStringList addresses;
    for (const QHostAddress& address : tried)
        addresses.append(address.toString());
    return peer() + QStringLiteral(", tried ") + addresses.join(QStringLiteral(", "));
}

QByteArray UpstreamConnection::header(QByteArrayView name) const {
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

bool UpstreamConnection::hasNews() const {
    switch (m_phase) {
    case Phase::head:
        return false;
    case Phase::body:
        return m_fresh || m_socket->bytesAvailable() > 0;
    case Phase::done:
    case Phase::failed:
        break;
    }
    return true;
}

void UpstreamConnection::onReadyRead() {
    if (ended())
        return;
    m_silence->start();
    if (m_phase == Phase::head)
        takeHead();
    else
        Q_EMIT progressed();
}

void UpstreamConnection::holdUntilSent(std::shared_ptr<BodyCharge> charge) {
    m_charge = std::move(charge);
}

void UpstreamConnection::onRequestWritten() {
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    if (m_requestBody.isEmpty() && m_socket->bytesToWrite() == 0 &&
        (!tls || tls->encryptedBytesToWrite() == 0))
        m_charge.reset();
}

void UpstreamConnection::onEnded() {
    if (ended())
        return;
    if (m_phase == Phase::head) {
        takeHead();
        if (m_phase == Phase::head) {
            fail(Error::unreachable, m_errorText.isEmpty()
                                         ? QStringLiteral("the service closed the connection unanswered")
                                         : m_errorText);
            Q_EMIT progressed();
        }
        return;
    }
    finishIfDrained();
    Q_EMIT progressed();
}

void UpstreamConnection::takeHead() {
    while (m_phase == Phase::head) {
        // All it holds, which is bounded by its read-ahead: a read that leaves nothing is also what
        // lets it read on from the connection.
        m_raw += m_socket->readAll();
        const qsizetype end = m_raw.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_raw.size() > kMaxHeadBytes) {
                fail(Error::unreachable, QStringLiteral("the service's answer head is too large"));
                Q_EMIT progressed();
            }
            return;
        }
        const QList<QByteArray> lines = m_raw.left(end).split('\n');
        m_raw.remove(0, end + 4);
        const QByteArray statusLine = lines.value(0).trimmed();
        bool numeric = false;
        const int status = statusLine.mid(9, 3).toInt(&numeric);
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || !numeric || status < 100) {
            fail(Error::unreachable, QStringLiteral("the service's answer could not be read"));
            Q_EMIT progressed();
            return;
        }
        // An interim answer ("100 Continue"); the real one follows.
        if (status < 200)
            continue;
        m_status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                m_headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const QByteArray coding = header("Transfer-Encoding").toLower();
        const QByteArray length = header("Content-Length");
        if (status == 204 || status == 304) {
            m_framing = Framing::length;
            m_remaining = 0;
        } else if (coding.endsWith("chunked")) {
            m_framing = Framing::chunked;
        } else if (!length.isEmpty()) {
            bool valid = false;
            m_remaining = length.toLongLong(&valid);
            if (!valid || m_remaining < 0) {
                fail(Error::unreachable, QStringLiteral("the service's answer could not be read"));
                Q_EMIT progressed();
                return;
            }
            m_framing = Framing::length;
        }
        if (m_framing == Framing::toClose)
            watchTheClose();
        m_phase = Phase::body;
        if (m_deadlineCovers == Deadline::head)
            m_deadline->stop();
        m_fresh = !m_raw.isEmpty();
        if (m_framing == Framing::length && m_remaining == 0)
            succeed();
        Q_EMIT progressed();
    }
}

QByteArray UpstreamConnection::read() {
    QByteArray out;
    if (m_phase != Phase::body)
        return out;
    m_silence->start();
    if (!decode(out)) {
        fail(Error::unreachable, QStringLiteral("the service's answer could not be read"));
        return out;
    }
    m_fresh = false;
    finishIfDrained();
    return out;
}

bool UpstreamConnection::decode(QByteArray& out) {
    // As much as the socket holds: no more than its read-ahead.
    m_raw += m_socket->readAll();
    qsizetype at = 0;
    bool more = true;
    while (more && m_phase == Phase::body && at < m_raw.size()) {
        const qsizetype left = m_raw.size() - at;
        switch (m_framing) {
        case Framing::toClose:
            out += QByteArrayView(m_raw).sliced(at);
            at = m_raw.size();
            break;
        case Framing::length: {
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, left));
            out += QByteArrayView(m_raw).sliced(at, take);
            at += take;
            m_remaining -= take;
            if (m_remaining == 0)
                succeed();
            break;
        }
        case Framing::chunked:
            switch (m_chunkPart) {
            case ChunkPart::size:
            case ChunkPart::trailer: {
                const qsizetype lineEnd = m_raw.indexOf("\r\n", at);
                if (lineEnd < 0) {
                    if (left > kMaxFramingLine)
                        return false;
                    more = false;
                    break;
                }
                QByteArray line = m_raw.mid(at, lineEnd - at);
                at = lineEnd + 2;
                if (m_chunkPart == ChunkPart::trailer) {
                    if (line.isEmpty())
                        succeed();
                    break;
                }
                if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                    line.truncate(extension);
                bool valid = false;
                m_remaining = line.trimmed().toLongLong(&valid, 16);
                if (!valid || m_remaining < 0)
                    return false;
                m_chunkPart = m_remaining == 0 ? ChunkPart::trailer : ChunkPart::data;
                break;
            }
            case ChunkPart::data: {
                const qsizetype take = qsizetype(qMin<qint64>(m_remaining, left));
                out += QByteArrayView(m_raw).sliced(at, take);
                at += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    m_chunkPart = ChunkPart::dataEnd;
                break;
            }
            case ChunkPart::dataEnd:
                if (left < 2) {
                    more = false;
                    break;
                }
                if (QByteArrayView(m_raw).sliced(at, 2) != "\r\n")
                    return false;
                at += 2;
                m_chunkPart = ChunkPart::size;
                break;
            }
            break;
        }
    }
    if (m_phase == Phase::body)
        m_raw.remove(0, at);
    return true;
}

void UpstreamConnection::finishIfDrained() {
    const bool inputEnded = m_closeNotified || m_socket->state() == QAbstractSocket::UnconnectedState;
    if (m_phase != Phase::body || m_fresh || !inputEnded || m_socket->bytesAvailable() > 0)
        return;
    if (m_framing == Framing::toClose && closedInOrder())
        succeed();
    else if (m_framing == Framing::toClose)
        fail(Error::unreachable, QStringLiteral("the service's connection broke off mid-answer"));
    else
        fail(Error::unreachable, m_errorText.isEmpty()
                                     ? QStringLiteral("the service closed the connection mid-answer")
                                     : m_errorText);
}

void UpstreamConnection::watchTheClose() {
    // Over TLS, close_notify tells.
    if (qobject_cast<QSslSocket*>(m_socket))
        return;
    // Qt reads a reset as an orderly close and lets go of its descriptor before it tells of
    // either: a duplicate keeps the connection's state readable at its end.
    if (const qintptr descriptor = m_socket->socketDescriptor(); descriptor >= 0)
        m_closeWatch = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

bool UpstreamConnection::closedInOrder() const {
    if (qobject_cast<QSslSocket*>(m_socket))
        return m_closeNotified;
    tcp_info info{};
    socklen_t size = sizeof info;
    // Where the state cannot be read, the close is taken for the end, as Qt takes it.
    if (m_closeWatch < 0 || ::getsockopt(m_closeWatch, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return true;
    // The service's FIN leaves the connection waiting for this side's close; a reset ends it.
    return info.tcpi_state == TCP_CLOSE_WAIT;
}

void UpstreamConnection::releaseCloseWatch() {
    if (m_closeWatch >= 0)
        ::close(std::exchange(m_closeWatch, -1));
}

void UpstreamConnection::succeed() {
    releaseCloseWatch();
    m_phase = Phase::done;
    m_silence->stop();
    m_deadline->stop();
    m_raw.clear();
    // An answer had whole ends the connection in order: over TLS with close_notify (unless the
    // service sent its own first, which Qt does not answer).
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket);
        tls && tls->state() == QAbstractSocket::ConnectedState)
        tls->disconnectFromHost();
    else
        m_socket->abort();
}

void UpstreamConnection::fail(Error error, const QString& text) {
    releaseCloseWatch();
    // A lookup no thread has taken yet is dropped; one under way ends alone, unwaited for.
    if (QFutureWatcher<HostAddresses>* lookup = std::exchange(m_lookup, nullptr)) {
        lookup->disconnect(this);
        lookup->future().cancel();
        lookup->deleteLater();
    }
    dropRace();
    dropRequest();
    m_phase = Phase::failed;
    m_error = error;
    m_errorText = text + QStringLiteral(" (") + where() + u')';
    m_silence->stop();
    m_deadline->stop();
    m_raw.clear();
    m_socket->abort();
}

void UpstreamConnection::abortWhenGone(const QPointer<QTcpSocket>& client) {
    if (!client || client->state() != QAbstractSocket::ConnectedState || clientInputEnded(client)) {
        abort();
        return;
    }
    connect(client.data(), &QAbstractSocket::disconnected, this, &UpstreamConnection::abort);
    connect(client.data(), &QIODevice::readChannelFinished, this, &UpstreamConnection::abort);
    connect(client.data(), &QObject::destroyed, this, &UpstreamConnection::abort);
}

void UpstreamConnection::abort() {
    if (ended())
        return;
    fail(Error::aborted, QStringLiteral("the request was aborted"));
    // Whoever waits hears of it from the event loop, not inside the caller.
    QMetaObject::invokeMethod(this, &UpstreamConnection::progressed, Qt::QueuedConnection);
}

} // namespace wobblefen::server
