#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class QSocketNotifier;
class QTimer;

namespace wobblefen::server {

// Connects to one of a host's addresses the way clients do (RFC 8305): the addresses are tried in
// turn, families alternating, the next one as soon as the one before fails or once it has tried for
// a moment without an answer (an address that drops packets is common: a broken IPv6 route); the
// first connection made wins and the others are dropped. A few attempts are in flight at once, not
// every address: past that, the oldest makes room once it has had its time. Attempts beside a
// request's first are bounded for its client and for the server, so that one client's requests
// cannot take what another's need; a request that gets no room beside tries its addresses one at a
// time, each for the moment the next would have waited. Addresses given up to make room are tried
// again once every address was, each round keeping an attempt twice as long as the one before (a
// path that lost a SYN answers the next). Gives up when every address has failed; one that stays
// silent is given up by the owner's deadline.
class AddressRace final : public QObject {
    Q_OBJECT
public:
    // How long an attempt has to itself before the next address is tried beside it.
    static constexpr int kNextAfterMs = 250;
    // Attempts of one race in flight at once.
    static constexpr int kMostAtOnce = 3;
    // How long an attempt is kept before it makes room for the next address, once no more may be
    // in flight beside it (a lost SYN is sent again after a second).
    static constexpr int kOldestKeptMs = 2000;
    // Attempts in flight in the whole server beyond each race's own one, and of those the most one
    // client's races hold: past either, a race tries its addresses one at a time.
    static constexpr int kMostBesideInServer = 64;
    static constexpr int kMostBesideForClient = 16;

    // `client` names whose request the race serves (an account, or an address for a request made
    // before sign-in).
    AddressRace(QList<QHostAddress> addresses, quint16 port, QString client, QObject* parent);
    ~AddressRace() override;
    AddressRace(const AddressRace&) = delete;
    AddressRace& operator=(const AddressRace&) = delete;

    void start();
    // Drops every attempt: nothing is signalled from here on.
    void cancel();
    // The addresses tried so far, each once, in the order they were first.
    const QList<QHostAddress>& tried() const { return m_tried; }

Q_SIGNALS:
    // A connected, non-blocking descriptor to `address`, which the receiver now owns.
    void won(int descriptor, const QHostAddress& address);
    // `noDescriptor`: every attempt that failed failed for want of a descriptor or memory.
    void lost(const QString& why, bool noDescriptor);

private:
    struct Attempt {
        int descriptor = -1;
        QSocketNotifier* notifier = nullptr;
        QHostAddress address;
        qint64 startedMs = 0;
    };

    void tryNext();
    // Whether another attempt may start beside those in flight; when not, the oldest makes room
    // once it has had its time (and the next try is timed for then).
    bool roomForAnother();
    // Whether neither the server's bound nor the client's holds another attempt beside a first.
    bool besideAllowed() const;
    void onWritable(int descriptor);
    void drop(Attempt& attempt);
    // Brings the server's and the client's counts of attempts beside others up to date with this
    // race's.
    void recount();
    void loseIfDone();

    QList<QHostAddress> m_left;
    // Addresses whose attempt was given up to make room, tried again once `m_left` is done.
    QList<QHostAddress> m_givenUp;
    QList<QHostAddress> m_tried;
    quint16 m_port;
    QString m_client;
    std::vector<Attempt> m_attempts;
    QTimer* m_next;
    QElapsedTimer m_clock;
    QString m_lastError;
    // What the failures so far were for: want of a descriptor (or memory), or anything else.
    bool m_wantedDescriptors = false;
    bool m_failedOtherwise = false;
    // This race's attempts beside its first, as counted in the server's and its client's.
    int m_besideCounted = 0;
    // How long an attempt is kept, with no room beside it, before the next address is tried: longer
    // each round.
    int m_roundMs = kNextAfterMs;
    bool m_over = false;
};

} // namespace wobblefen::server
