#include "server/http/BodyBudget.h"

#include <algorithm>

namespace wobblefen::server {

namespace {

// "address" of "address 127.0.0.1".
QString kindOfClient(const QString& client) {
    return client.section(u' ', 0, 0);
}

bool isAddress(const QString& client) {
    return client.startsWith(QLatin1String("address "));
}

bool isAccount(const QString& client) {
    return client.startsWith(QLatin1String("account "));
}

} // namespace

BodyBudget::BodyBudget() = default;

BodyBudget::~BodyBudget() = default;

quint64 BodyBudget::open(const QStringList& clients, Evict evict) {
    const quint64 ticket = m_nextTicket++;
    m_bodies.emplace(ticket, Body{clients, 0, true, std::move(evict)});
    for (const QString& client : clients) {
        if (m_clients[client].bodies++ == 0)
            ++m_clientsOfKind[kindOfClient(client)];
    }
    return ticket;
}

qint64 BodyBudget::shareOf(const QString& client) const {
    return limit / qMax(1, m_clientsOfKind.value(kindOfClient(client)));
}

bool BodyBudget::withinShare(const Body& body, qint64 more) const {
    for (const QString& client : body.clients) {
        if (m_clients.value(client).bytes + more > shareOf(client))
            return false;
    }
    return true;
}

bool BodyBudget::pastShare(const QString& client) const {
    return m_clients.value(client).bytes > shareOf(client);
}

bool BodyBudget::pastShare(const Body& body) const {
    for (const QString& client : body.clients) {
        if (pastShare(client))
            return true;
    }
    return false;
}

bool BodyBudget::refuseUntil(quint64 taking, const std::function<bool()>& fits, const QString& ofClient,
                             QList<Evict>& evicted) {
    while (!fits()) {
        auto largest = m_bodies.end();
        for (auto other = m_bodies.begin(); other != m_bodies.end(); ++other) {
            const Body& candidate = other->second;
            if (other->first == taking || !candidate.refusable || candidate.bytes == 0)
                continue;
            // Behind the address: only accounts past their own share give way.
            const bool gives = ofClient.isEmpty()
                                   ? pastShare(candidate)
                                   : candidate.clients.contains(ofClient) &&
                                         std::any_of(candidate.clients.begin(), candidate.clients.end(),
                                                     [&](const QString& client) {
                                                         return isAccount(client) && pastShare(client);
                                                     });
            if (gives && (largest == m_bodies.end() || candidate.bytes > largest->second.bytes))
                largest = other;
        }
        // Bodies being answered hold the rest.
        if (largest == m_bodies.end())
            return false;
        evicted.append(std::move(largest->second.evict));
        release(largest);
    }
    return true;
}

bool BodyBudget::charge(quint64 ticket, qint64 bytes) {
    const auto body = m_bodies.find(ticket);
    if (body == m_bodies.end())
        return false;
    if (m_held + bytes > limit) {
        const QStringList clients = body->second.clients;
        QList<Evict> evicted;
        bool room = true;
        // An address past its share makes room for a body within its account's share from the
        // address's other accounts past theirs.
        for (const QString& client : clients) {
            const bool accountWithin = std::any_of(clients.begin(), clients.end(), [&](const QString& c) {
                return isAccount(c) && m_clients.value(c).bytes + bytes <= shareOf(c);
            });
            if (room && isAddress(client) && accountWithin) {
                room = refuseUntil(
                    ticket, [&] { return m_clients.value(client).bytes + bytes <= shareOf(client); }, client,
                    evicted);
            }
        }
        // Clients within their shares hold no more than the budget between them, so while this one
        // is within its share, some other client is past its own.
        room = room && withinShare(body->second, bytes) &&
               refuseUntil(
                   ticket, [&] { return m_held + bytes <= limit; }, QString(), evicted);
        // Told once the budget is settled: each refusal closes its ticket, which is gone by then.
        for (const Evict& evict : std::as_const(evicted)) {
            if (evict)
                evict();
        }
        if (!room || !m_bodies.contains(ticket))
            return false;
    }
    Body& taking = m_bodies.at(ticket);
    taking.bytes += bytes;
    for (const QString& client : std::as_const(taking.clients))
        m_clients[client].bytes += bytes;
    m_held += bytes;
    if (taking.bytes >= HeapGiveBack::kLargeBytes)
        m_giveBack.busy();
    return true;
}

void BodyBudget::settle(quint64 ticket) {
    const auto body = m_bodies.find(ticket);
    if (body != m_bodies.end())
        body->second.refusable = false;
}

void BodyBudget::awaitAnswer(quint64 ticket) {
    const auto body = m_bodies.find(ticket);
    if (body != m_bodies.end())
        body->second.refusable = true;
}

void BodyBudget::close(quint64 ticket) {
    const auto body = m_bodies.find(ticket);
    if (body != m_bodies.end())
        release(body);
}

void BodyBudget::release(std::map<quint64, Body>::iterator body) {
    const qint64 bytes = body->second.bytes;
    m_held -= body->second.bytes;
    for (const QString& client : std::as_const(body->second.clients)) {
        Client& held = m_clients[client];
        held.bytes -= body->second.bytes;
        if (--held.bodies == 0) {
            m_clients.remove(client);
            if (--m_clientsOfKind[kindOfClient(client)] == 0)
                m_clientsOfKind.remove(kindOfClient(client));
        }
    }
    m_bodies.erase(body);
    m_giveBack.freed(bytes);
}

BodyCharge::BodyCharge(std::shared_ptr<BodyBudget> budget, quint64 ticket)
    : m_budget(std::move(budget)), m_ticket(ticket) {}

BodyCharge::~BodyCharge() {
    m_budget->close(m_ticket);
}

void BodyCharge::awaitAnswer() {
    m_budget->awaitAnswer(m_ticket);
}

} // namespace wobblefen::server
