#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace wobblefen::server {

// The bytes of request bodies that all connections hold together, charged as they arrive, and the
// most they may be. Each body is held for its clients: the address it comes from and, once known,
// its account. A client's fair share is an equal part of the budget among the clients of its kind
// (addresses, accounts) that have bodies under way. A body whose clients stay within their shares
// always gets room: bodies still arriving for clients past theirs are refused to make it. Past its
// share a client gets only room that is to spare, so a few clients cannot keep the others out.
struct BodyBudget {
    // Refuses a body that is still arriving, to make room for another's.
    using Evict = std::function<void()>;

    qint64 limit = 0;

    // A body under way for `clients` ("address …", "account …"); gives its ticket.
    quint64 open(const QStringList& clients, Evict evict);
    // Takes `bytes` more of the budget for the body; false when there is no room it may have.
    bool charge(quint64 ticket, qint64 bytes);
    // The body has come whole and is being answered: it is no longer refused for another's room.
    void settle(quint64 ticket);
    // Gives back what the body held; a ticket that was refused or closed is ignored.
    void close(quint64 ticket);
    qint64 held() const { return m_held; }

private:
    struct Body {
        QStringList clients;
        qint64 bytes = 0;
        bool arriving = true;
        Evict evict;
    };
    struct Client {
        qint64 bytes = 0;
        int bodies = 0;
    };
    qint64 shareOf(const QString& client) const;
    bool withinShare(const Body& body, qint64 more) const;
    bool pastShare(const Body& body) const;
    void release(std::map<quint64, Body>::iterator body);

    std::map<quint64, Body> m_bodies;
    QHash<QString, Client> m_clients;
    // Clients with bodies under way, by kind.
    QHash<QString, int> m_clientsOfKind;
    quint64 m_nextTicket = 1;
    qint64 m_held = 0;
};

} // namespace wobblefen::server
