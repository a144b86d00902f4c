#pragma once

#include "server/base/WorkThreads.h"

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

// Every name the server looks up (the model service's, the sign-in providers'), on threads of its
// own, instead of on Qt's lookup pool: that pool's threads are started where the system may refuse
// them (and a lookup that got none then never ends, holding every later one of its name), and the
// process's exit waits for them, however long the resolver takes. Here a lookup no thread can be had
// for is refused at once, a lookup the resolver holds is given up by its caller at the caller's
// deadline (its thread ends when the resolver lets go, and nothing waits for it), and no lookup waits
// behind another of the same name. What was found is kept for a minute, as Qt kept it.
class HostLookups {
public:
    explicit HostLookups(int maxThreads = kMostThreads);
    HostLookups(const HostLookups&) = delete;
    HostLookups& operator=(const HostLookups&) = delete;

    static constexpr int kMostThreads = 2;

    // What a lookup of `host` found within the last minute.
    std::optional<QList<QHostAddress>> known(const QString& host) const;
    // Looks `host` up on one of the lookup threads. Throws NoThreadForWork when none could be had.
    // Cancelling the future before a thread takes it drops the lookup.
    QFuture<HostAddresses> lookUp(const QString& host);

    // The resolver's answer for `host`, on the calling thread (blocking).
    static HostAddresses resolve(const QString& host);

private:
    struct Known;
    std::shared_ptr<Known> m_known;
    WorkThreads m_threads;
};

} // namespace wobblefen::server
