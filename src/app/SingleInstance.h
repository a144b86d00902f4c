#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QThread;

namespace wobblefen {

// One running app per user: the first launch listens on a user-private local socket in
// $XDG_RUNTIME_DIR; a later launch hands its arguments to it and exits. An empty message asks the
// running app to show itself again. The socket is listened on by a thread of its own: the GUI
// thread's event loop wakes every second while the pet is out of sight, and every descriptor it
// polls makes each of those wake-ups dearer. messageReceived() is emitted on that thread; receivers
// on the GUI thread get it queued.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // How long a later launch waits for the running app to answer.
    static constexpr int kConnectTimeoutMs = 1000;

    // The socket of this user's app.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    // Stops listening.
    ~SingleInstance() override;

    const QString& socketPath() const { return m_socketPath; }

    // Hands `arguments` to the app listening on the socket; false when nobody answers.
    static bool sendToRunning(const QString& socketPath, const QStringList& arguments);

    // Starts listening, after removing a socket nobody answers on; false when another app answered
    // first or the socket cannot be made.
    bool listen();
    // Stops listening and removes the socket, waiting for the listening thread; a later launch then
    // starts an app of its own. Does nothing when not listening.
    void close();

Q_SIGNALS:
    // What a later launch handed over; empty means "show yourself".
    void messageReceived(const QStringList& arguments);

private:
    // On the listening thread.
    void acceptConnections(QLocalServer* server);

    QString m_socketPath;
    QThread* m_thread = nullptr;
};

} // namespace wobblefen
