#include "server/base/HostLookups.h"

#include "server/base/ServerThread.h"

#include <QHash>
#include <QUrl>

#include <chrono>
#include <mutex>

#include <netdb.h>
#include <sys/socket.h>

namespace wobblefen::server {

namespace {

constexpr auto kKeptFor = std::chrono::seconds(60);
constexpr qsizetype kMostKept = 128;

} // namespace

struct HostLookups::Known {
    struct Entry {
        QList<QHostAddress> addresses;
        std::chrono::steady_clock::time_point found;
    };
    mutable std::mutex mutex;
    QHash<QString, Entry> entries;

    std::optional<QList<QHostAddress>> find(const QString& host) const {
        const std::lock_guard lock(mutex);
        const auto it = entries.constFind(host);
        if (it == entries.cend() || std::chrono::steady_clock::now() - it->found > kKeptFor)
            return std::nullopt;
        return it->addresses;
    }

    void keep(const QString& host, const QList<QHostAddress>& addresses) {
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(mutex);
        if (entries.size() >= kMostKept) {
            entries.removeIf([now](const auto& entry) { return now - entry.value().found > kKeptFor; });
            if (entries.size() >= kMostKept)
                entries.clear();
        }
        entries.insert(host, Entry{addresses, now});
    }
};

HostLookups::HostLookups(int maxThreads)
    // A lookup's thread only waits on the resolver; one the resolver holds keeps its thread, and
    // another lookup is not made to wait behind it.
    : m_known(std::make_shared<Known>()), m_threads(maxThreads, "lookup", ServerThread::kSmallStack, false) {}

std::optional<QList<QHostAddress>> HostLookups::known(const QString& host) const {
    return m_known->find(host);
}

QFuture<HostAddresses> HostLookups::lookUp(const QString& host) {
    return m_threads.start(
        [](const QString& name, const std::shared_ptr<Known>& known) {
            HostAddresses found = resolve(name);
            if (!found.addresses.isEmpty())
                known->keep(name, found.addresses);
            return found;
        },
        host, m_known);
}

HostAddresses HostLookups::resolve(const QString& host) {
    HostAddresses found;
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty()) {
        found.error = QStringLiteral("\"%1\" is not a host name").arg(host);
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only the families this machine has an address of, as Qt asked.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* results = nullptr;
    int code = ::getaddrinfo(name.constData(), nullptr, &hints, &results);
    if (code == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        code = ::getaddrinfo(name.constData(), nullptr, &hints, &results);
    }
    if (code != 0) {
        found.error = QStringLiteral("\"%1\" could not be looked up (%2)")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(code)));
        return found;
    }
    for (const addrinfo* result = results; result; result = result->ai_next) {
        if (result->ai_family != AF_INET && result->ai_family != AF_INET6)
            continue;
        const QHostAddress address(result->ai_addr);
        if (!address.isNull() && !found.addresses.contains(address))
            found.addresses.append(address);
    }
    ::freeaddrinfo(results);
    if (found.addresses.isEmpty())
        found.error = QStringLiteral("\"%1\" has no address").arg(host);
    return found;
}

} // namespace wobblefen::server
