#pragma once

#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wobblefen::server {

// What a name lookup found: the addresses in the order the resolver gave them, or none and why.
struct HostAddresses {
    QList<QHostAddress> addresses;
    QString error;
};

// Every name the server looks up (the model service's, the sign-in providers'), each on a thread of
// its own, instead of on Qt's lookup pool: that pool's threads are started where the system may
// refuse them (and a lookup that got none then never ends), and the process's exit waits for them,
// however long the resolver takes. Here:
// - the lookups of one name are one lookup, whose answer (addresses or failure) goes to every waiter
//   of the name the moment the resolver gives it;
// - names never wait for one another: the resolver holding or failing one name holds no thread,
//   queue or waiter of another;
// - a lookup of a name the resolver has held for a while is joined by a fresh one (at most two at a
//   time), since resolvers lose queries, and the first answer of either goes to all;
// - a lookup no thread can be had for is refused at once; one the resolver holds is given up by its
//   waiters at their deadlines, and its thread ends when the resolver lets go, waited for by nothing.
// What was found is kept for a minute, as Qt kept it. Nothing is kept of which address served:
// every request tries the addresses in the resolver's order.
class HostLookups {
public:
    HostLookups();
    // Waiters still waiting are told the server is stopping.
    ~HostLookups();
    HostLookups(const HostLookups&) = delete;
    HostLookups& operator=(const HostLookups&) = delete;

    // Lookups of one name at a time, at most.
    static constexpr int kMostPerName = 2;
    // How long a lookup under way is shared before the name's next waiter starts another.
    static constexpr int kFreshMs = 2000;

    // What a lookup of `host` found within the last minute.
    std::optional<QList<QHostAddress>> known(const QString& host) const;
    // Waits for `host`'s addresses, sharing a lookup of the name under way; what is known is
    // answered at once. Throws NoThreadForWork
    // when a lookup was needed and no thread could be had for it. A waiter that goes cancels its
    // future; the lookup goes on for the others.
    QFuture<HostAddresses> lookUp(const QString& host);

    // The resolver's answer for `host`, on the calling thread (blocking).
    static HostAddresses resolve(const QString& host);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace wobblefen::server
