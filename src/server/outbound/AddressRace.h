#pragma once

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
// first connection made wins and the others are dropped. Gives up when every address has failed;
// one that stays silent is given up by the owner's deadline.
class AddressRace final : public QObject {
    Q_OBJECT
public:
    // How long an attempt has to itself before the next address is tried beside it.
    static constexpr int kNextAfterMs = 250;

    AddressRace(QList<QHostAddress> addresses, quint16 port, QObject* parent);
    ~AddressRace() override;
    AddressRace(const AddressRace&) = delete;
    AddressRace& operator=(const AddressRace&) = delete;

    void start();

Q_SIGNALS:
    // A connected, non-blocking descriptor, which the receiver now owns.
    void won(int descriptor);
    void lost(const QString& why);

private:
    struct Attempt {
        int descriptor = -1;
        QSocketNotifier* notifier = nullptr;
        QHostAddress address;
    };

    void tryNext();
    void onWritable(int descriptor);
    void drop(Attempt& attempt);
    void loseIfDone();

    QList<QHostAddress> m_left;
    quint16 m_port;
    std::vector<Attempt> m_attempts;
    QTimer* m_next;
    QString m_lastError;
    bool m_over = false;
};

} // namespace wobblefen::server
