#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace wobblefen {

// One running app per user: the first launch listens on a user-private local socket in
// $XDG_RUNTIME_DIR; a later launch hands its arguments to it and exits. An empty message asks the
// running app to show itself again.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // How long a later launch waits for the running app to answer.
    static constexpr int kConnectTimeoutMs = 1000;

    // The socket of this user's app.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    const QString& socketPath() const { return m_socketPath; }

    // Hands `arguments` to the app listening on the socket; false when nobody answers.
    static bool sendToRunning(const QString& socketPath, const QStringList& arguments);

    // Starts listening, after removing a socket nobody answers on; false when another app answered
    // first or the socket cannot be made.
    bool listen();

Q_SIGNALS:
    // What a later launch handed over; empty means "show yourself".
    void messageReceived(const QStringList& arguments);

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace wobblefen
