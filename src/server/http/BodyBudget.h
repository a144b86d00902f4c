#pragma once

#include "server/heap/HeapGiveBack.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace wobblefen::server {

// The bytes of request bodies that the server holds, charged as they arrive and given back once
// nothing holds them (the body was stored, handed to the model service, or dropped), and the most
// they may be. Each body is held for its clients: the address it comes from and, once known, its
// account. A client's fair share is an equal part of the budget among the clients of its kind
// (addresses, accounts) that have bodies under way. A body whose clients stay within their shares
// always gets room: bodies of clients past theirs that are still arriving, or held while their
// answer is awaited, are refused to make it. Behind one address, a body within its account's share
// also gets room when the address is past its own, from accounts of that address past theirs. Past
// its share a client gets only room that is to spare, so a few clients cannot keep the others out.
//
// What the allocator keeps of the bodies let go of is given back to the system once large traffic
// pauses (`giveBack`, which the answers' large buffers go through too).
struct BodyBudget {
    BodyBudget();
    ~BodyBudget();
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Refuses a body that is still arriving or whose answer is awaited, to make room for another's.
    using Evict = std::function<void()>;

    qint64 limit = 0;

    // A body under way for `clients` ("address …", "account …"); gives its ticket.
    quint64 open(const QStringList& clients, Evict evict);
    // Takes `bytes` more of the budget for the body; false when there is no room it may have.
    bool charge(quint64 ticket, qint64 bytes);
    // The body has come whole and is being answered: it is no longer refused for another's room.
    void settle(quint64 ticket);
    // The body is held while its answer is awaited from elsewhere: it may be refused again.
    void awaitAnswer(quint64 ticket);
    // Gives back what the body held; a ticket that was refused or closed is ignored.
    void close(quint64 ticket);
    qint64 held() const { return m_held; }
    HeapGiveBack& giveBack() { return m_giveBack; }

private:
    struct Body {
        QStringList clients;
        qint64 bytes = 0;
        // Arriving, or held while its answer is awaited.
        bool refusable = true;
        Evict evict;
    };
    struct Client {
        qint64 bytes = 0;
        int bodies = 0;
    };
    qint64 shareOf(const QString& client) const;
    bool withinShare(const Body& body, qint64 more) const;
    bool pastShare(const Body& body) const;
    bool pastShare(const QString& client) const;
    // Refuses bodies for `taking` past their share (`ofClient`'s only, when given), largest first,
    // until `fits`; whether it does.
    bool refuseUntil(quint64 taking, const std::function<bool()>& fits, const QString& ofClient,
                     QList<Evict>& evicted);
    void release(std::map<quint64, Body>::iterator body);

    std::map<quint64, Body> m_bodies;
    QHash<QString, Client> m_clients;
    // Clients with bodies under way, by kind.
    QHash<QString, int> m_clientsOfKind;
    quint64 m_nextTicket = 1;
    qint64 m_held = 0;
    HeapGiveBack m_giveBack;
};

// A whole body's charge to the budget while a route holds it, on the server's thread: given back
// when the last holder lets go of it (or once the budget refused it).
class BodyCharge {
public:
    BodyCharge(std::shared_ptr<BodyBudget> budget, quint64 ticket);
    ~BodyCharge();
    BodyCharge(const BodyCharge&) = delete;
    BodyCharge& operator=(const BodyCharge&) = delete;

    // The route waits for an answer from elsewhere with the body in hand; past its share the body
    // may be refused for another's room, which ends its request.
    void awaitAnswer();

private:
    std::shared_ptr<BodyBudget> m_budget;
    quint64 m_ticket;
};

} // namespace wobblefen::server
