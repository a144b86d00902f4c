#include "server/outbound/AddressRace.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wobblefen::server {

namespace {

// Attempts in flight beyond each race's first: in the server, and by client (a client holding none
// has no entry).
struct Beside {
    std::mutex mutex;
    int inServer = 0;
    QHash<QString, int> byClient;
};

Beside& beside() {
    static Beside counts;
    return counts;
}

// The resolver's order, with the families alternating from the first one's.
QList<QHostAddress> interleaved(const QList<QHostAddress>& addresses) {
    QList<QHostAddress> first;
    QList<QHostAddress> other;
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == addresses.front().protocol())
            first.append(address);
        else
            other.append(address);
    }
    QList<QHostAddress> out;
    for (qsizetype i = 0; i < qMax(first.size(), other.size()); ++i) {
        if (i < first.size())
            out.append(first[i]);
        if (i < other.size())
            out.append(other[i]);
    }
    return out;
}

QString failureText(const QHostAddress& address, int code) {
    return QStringLiteral("%1: %2").arg(address.toString(), QString::fromLocal8Bit(std::strerror(code)));
}

// The system had no descriptor or memory for a socket: a moment later it may.
bool isWantOfDescriptors(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

} // namespace

AddressRace::AddressRace(QList<QHostAddress> addresses, quint16 port, QString client, QObject* parent)
    : QObject(parent), m_left(addresses.isEmpty() ? addresses : interleaved(addresses)), m_port(port),
      m_client(std::move(client)), m_next(new QTimer(this)) {
    m_next->setSingleShot(true);
    connect(m_next, &QTimer::timeout, this, &AddressRace::tryNext);
}

AddressRace::~AddressRace() {
    cancel();
}

void AddressRace::start() {
    m_clock.start();
    if (m_left.isEmpty()) {
        m_over = true;
        // Not from inside the caller.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT lost(QStringLiteral("no address to connect to"), false); },
            Qt::QueuedConnection);
        return;
    }
    tryNext();
}

void AddressRace::cancel() {
    m_over = true;
    m_next->stop();
    for (Attempt& attempt : m_attempts)
        drop(attempt);
    m_attempts.clear();
    recount();
}

bool AddressRace::besideAllowed() const {
    Beside& counts = beside();
    const std::lock_guard lock(counts.mutex);
    return counts.inServer < kMostBesideInServer && counts.byClient.value(m_client) < kMostBesideForClient;
}

bool AddressRace::roomForAnother() {
    // A request's first attempt is never held back.
    if (m_attempts.empty())
        return true;
    const bool ownRoom = m_attempts.size() < std::size_t(kMostAtOnce);
    if (ownRoom && besideAllowed())
        return true;
    // The oldest makes room: after 2 s when the request has as many in flight as it may; when the
    // server's or the client's bound holds it, after the moment the next address waits anyway, so
    // that it goes on one address at a time at the pace of a request with room.
    const int keptMs = ownRoom ? m_roundMs : kOldestKeptMs;
    const qint64 had = m_clock.elapsed() - m_attempts.front().startedMs;
    if (had < keptMs) {
        m_next->start(int(keptMs - had));
        return false;
    }
    m_lastError =
        QStringLiteral("%1: no answer within %2 ms").arg(m_attempts.front().address.toString()).arg(had);
    m_failedOtherwise = true;
    m_givenUp.append(m_attempts.front().address);
    drop(m_attempts.front());
    m_attempts.erase(m_attempts.begin());
    recount();
    return true;
}

void AddressRace::tryNext() {
    while (!m_over) {
        if (m_left.isEmpty()) {
            // Every address was tried: those given up to make room go round again, each kept longer
            // than in the round before, as a path that lost a SYN may answer the next one.
            if (m_givenUp.isEmpty())
                break;
            m_left = std::exchange(m_givenUp, {});
            m_roundMs = qMin(2 * m_roundMs, kOldestKeptMs);
        }
        if (!roomForAnother())
            return;
        const QHostAddress address = m_left.takeFirst();
        if (!m_tried.contains(address))
            m_tried.append(address);
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof in6->sin6_addr);
            in6->sin6_scope_id = address.scopeId().toUInt();
            size = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(m_port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            size = sizeof *in4;
        }
        const int descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            const int code = errno;
            m_lastError = failureText(address, code);
            (isWantOfDescriptors(code) ? m_wantedDescriptors : m_failedOtherwise) = true;
            continue;
        }
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&storage), size) == 0) {
            // Connected at once (a loopback address can be): it wins as soon as the event loop turns,
            // unless the race is over by then.
            m_attempts.push_back({descriptor, nullptr, address, m_clock.elapsed()});
            recount();
            QMetaObject::invokeMethod(
                this, [this, descriptor] { onWritable(descriptor); }, Qt::QueuedConnection);
            return;
        }
        if (errno != EINPROGRESS) {
            const int code = errno;
            m_lastError = failureText(address, code);
            (isWantOfDescriptors(code) ? m_wantedDescriptors : m_failedOtherwise) = true;
            ::close(descriptor);
            continue;
        }
        auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] { onWritable(descriptor); });
        m_attempts.push_back({descriptor, notifier, address, m_clock.elapsed()});
        recount();
        // The next address, unless this one answers first.
        if (!m_left.isEmpty() || !m_givenUp.isEmpty())
            m_next->start(kNextAfterMs);
        return;
    }
    loseIfDone();
}

void AddressRace::onWritable(int descriptor) {
    auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                           [descriptor](const Attempt& attempt) { return attempt.descriptor == descriptor; });
    if (m_over || it == m_attempts.end())
        return;
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        code = errno;
    if (code == 0) {
        // The winner's descriptor goes to the receiver; the others are dropped.
        delete std::exchange(it->notifier, nullptr);
        it->descriptor = -1;
        const QHostAddress address = it->address;
        cancel();
        Q_EMIT won(descriptor, address);
        return;
    }
    m_lastError = failureText(it->address, code);
    m_failedOtherwise = true;
    drop(*it);
    m_attempts.erase(it);
    recount();
    // A failure tries the next address at once.
    m_next->stop();
    tryNext();
}

void AddressRace::drop(Attempt& attempt) {
    delete std::exchange(attempt.notifier, nullptr);
    if (attempt.descriptor >= 0)
        ::close(std::exchange(attempt.descriptor, -1));
}

void AddressRace::recount() {
    const int now = qMax(0, int(m_attempts.size()) - 1);
    const int change = now - std::exchange(m_besideCounted, now);
    if (change == 0)
        return;
    Beside& counts = beside();
    const std::lock_guard lock(counts.mutex);
    counts.inServer += change;
    int& client = counts.byClient[m_client];
    client += change;
    if (client <= 0)
        counts.byClient.remove(m_client);
}

void AddressRace::loseIfDone() {
    if (m_over || !m_attempts.empty() || !m_left.isEmpty() || !m_givenUp.isEmpty())
        return;
    m_over = true;
    m_next->stop();
    Q_EMIT lost(m_lastError.isEmpty() ? QStringLiteral("no address could be connected to") : m_lastError,
                m_wantedDescriptors && !m_failedOtherwise);
}

} // namespace wobblefen::server
