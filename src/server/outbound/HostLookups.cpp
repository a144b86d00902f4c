#include "server/outbound/HostLookups.h"

#include "core/Log.h"
#include "server/base/ServerThread.h"
#include "server/base/WorkThreads.h"

#include <QHash>
#include <QPromise>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace wobblefen::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kKeptFor = std::chrono::seconds(60);
constexpr qsizetype kMostKept = 128;
// A lookup out longer than this is one a resolver may have lost (they answer in milliseconds, or
// from their own cache): the next waiter starts another beside it.
constexpr auto kFreshFor = std::chrono::milliseconds(HostLookups::kFreshMs);

using Waiter = std::shared_ptr<QPromise<HostAddresses>>;

void deliver(QPromise<HostAddresses>& waiter, const HostAddresses& found) {
    if (!waiter.isCanceled())
        waiter.addResult(found);
    waiter.finish();
}

} // namespace

struct HostLookups::Shared {
    struct Found {
        QList<QHostAddress> addresses;
        Clock::time_point at;
    };
    struct Lookup {
        quint64 id = 0;
        Clock::time_point started;
    };
    // The waiters of one name, and its lookups under way.
    struct Name {
        std::vector<Waiter> waiters;
        std::vector<Lookup> lookups;
    };

    mutable std::mutex mutex;
    QHash<QString, Found> known;
    QHash<QString, Name> names;
    quint64 lastLookup = 0;
    // A failure to start a thread was logged and none has started since.
    bool failureLogged = false;

    std::optional<QList<QHostAddress>> find(const QString& host) const {
        const std::lock_guard lock(mutex);
        return findLocked(host);
    }

    // Under the lock.
    std::optional<QList<QHostAddress>> findLocked(const QString& host) const {
        const auto it = known.constFind(host);
        if (it == known.cend() || Clock::now() - it->at > kKeptFor)
            return std::nullopt;
        return it->addresses;
    }

    // Under the lock.
    void keep(const QString& host, const QList<QHostAddress>& addresses) {
        const auto now = Clock::now();
        if (known.size() >= kMostKept) {
            known.removeIf([now](const auto& entry) { return now - entry.value().at > kKeptFor; });
            if (known.size() >= kMostKept)
                known.clear();
        }
        known.insert(host, Found{addresses, now});
    }

    // On the lookup's own thread: the resolver's answer goes to every waiter of the name.
    static void lookUp(const std::shared_ptr<Shared>& shared, const QString& host, quint64 id) {
        const HostAddresses found = resolve(host);
        std::vector<Waiter> waiters;
        {
            const std::lock_guard lock(shared->mutex);
            if (!found.addresses.isEmpty())
                shared->keep(host, found.addresses);
            const auto it = shared->names.find(host);
            if (it != shared->names.end()) {
                std::erase_if(it->lookups, [id](const Lookup& lookup) { return lookup.id == id; });
                waiters.swap(it->waiters);
                if (it->lookups.empty())
                    shared->names.erase(it);
            }
        }
        for (const Waiter& waiter : waiters)
            deliver(*waiter, found);
    }
};

HostLookups::HostLookups() : m_shared(std::make_shared<Shared>()) {}

HostLookups::~HostLookups() {
    std::vector<Waiter> waiting;
    {
        const std::lock_guard lock(m_shared->mutex);
        for (Shared::Name& name : m_shared->names) {
            for (Waiter& waiter : name.waiters)
                waiting.push_back(std::move(waiter));
            name.waiters.clear();
        }
    }
    for (const Waiter& waiter : waiting)
        deliver(*waiter, HostAddresses{{}, QStringLiteral("the server is stopping")});
}

std::optional<QList<QHostAddress>> HostLookups::known(const QString& host) const {
    return m_shared->find(host);
}

QFuture<HostAddresses> HostLookups::lookUp(const QString& host) {
    auto waiter = std::make_shared<QPromise<HostAddresses>>();
    waiter->start();
    QFuture<HostAddresses> future = waiter->future();
    quint64 id = 0;
    {
        const std::lock_guard lock(m_shared->mutex);
        // An answer may have landed since the caller asked what is known: it is not asked again.
        if (std::optional<QList<QHostAddress>> found = m_shared->findLocked(host)) {
            waiter->addResult(HostAddresses{*found, {}});
            waiter->finish();
            return future;
        }
        Shared::Name& name = m_shared->names[host];
        // Waiters that went (their deadline passed) are let go, so a name held for long keeps few.
        std::erase_if(name.waiters, [](const Waiter& other) { return other->isCanceled(); });
        name.waiters.push_back(waiter);
        const auto now = Clock::now();
        const bool fresh =
            std::any_of(name.lookups.cbegin(), name.lookups.cend(),
                        [now](const Shared::Lookup& lookup) { return now - lookup.started < kFreshFor; });
        if (!fresh && name.lookups.size() < std::size_t(kMostPerName)) {
            id = ++m_shared->lastLookup;
            name.lookups.push_back({id, now});
        }
    }
    if (id == 0)
        return future;
    try {
        // A lookup's thread only waits on the resolver.
        ServerThread("lookup", ServerThread::kSmallStack, [shared = m_shared, host, id] {
            Shared::lookUp(shared, host, id);
        }).detach();
        const std::lock_guard lock(m_shared->mutex);
        m_shared->failureLogged = false;
    } catch (const ThreadStartError& e) {
        std::vector<Waiter> refused;
        bool log = false;
        {
            const std::lock_guard lock(m_shared->mutex);
            log = !std::exchange(m_shared->failureLogged, true);
            const auto it = m_shared->names.find(host);
            if (it != m_shared->names.end()) {
                std::erase_if(it->lookups, [id](const Shared::Lookup& lookup) { return lookup.id == id; });
                if (it->lookups.empty()) {
                    // No lookup of the name is under way: none of its waiters would be answered.
                    refused.swap(it->waiters);
                    m_shared->names.erase(it);
                } else {
                    // The others wait on for the lookup they joined.
                    std::erase(it->waiters, waiter);
                    refused.push_back(waiter);
                }
            }
        }
        if (log)
            rurezLog(QStringLiteral("lookup thread not started"), e.description());
        for (const Waiter& other : refused) {
            other->setException(std::make_exception_ptr(NoThreadForWork()));
            other->finish();
        }
        throw NoThreadForWork();
    }
    return future;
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
