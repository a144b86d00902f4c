#include "server/BodyBudget.h"

#include <QList>

namespace wobblefen::server {

namespace {

// "address" of "address 127.0.0.1".
QString kindOfClient(const QString& client) {
    return client.section(u' ', 0, 0);
}

} // namespace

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

bool BodyBudget::pastShare(const Body& body) const {
    for (const QString& client : body.clients) {
        if (m_clients.value(client).bytes > shareOf(client))
            return true;
    }
    return false;
}

bool BodyBudget::charge(quint64 ticket, qint64 bytes) {
    const auto body = m_bodies.find(ticket);
    if (body == m_bodies.end())
        return false;
    if (m_held + bytes > limit) {
        if (!withinShare(body->second, bytes))
            return false;
        // Clients within their shares hold no more than the budget between them, so while this
        // one is within its share, some other client is past its own.
        QList<Evict> evicted;
        while (m_held + bytes > limit) {
            auto largest = m_bodies.end();
            for (auto other = m_bodies.begin(); other != m_bodies.end(); ++other) {
                if (other != body && other->second.arriving && other->second.bytes > 0 &&
                    pastShare(other->second) &&
                    (largest == m_bodies.end() || other->second.bytes > largest->second.bytes))
                    largest = other;
            }
            // Bodies being answered hold the rest.
            if (largest == m_bodies.end())
                break;
            evicted.append(std::move(largest->second.evict));
            release(largest);
        }
        // Told once the budget is settled: each refusal closes its ticket, which is gone by then.
        for (const Evict& evict : std::as_const(evicted)) {
            if (evict)
                evict();
        }
        if (m_held + bytes > limit || !m_bodies.contains(ticket))
            return false;
    }
    Body& taking = m_bodies.at(ticket);
    taking.bytes += bytes;
    for (const QString& client : std::as_const(taking.clients))
        m_clients[client].bytes += bytes;
    m_held += bytes;
    return true;
}

void BodyBudget::settle(quint64 ticket) {
    const auto body = m_bodies.find(ticket);
    if (body != m_bodies.end())
        body->second.arriving = false;
}

void BodyBudget::close(quint64 ticket) {
    const auto body = m_bodies.find(ticket);
    if (body != m_bodies.end())
        release(body);
}

void BodyBudget::release(std::map<quint64, Body>::iterator body) {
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
}

} // namespace wobblefen::server
