#pragma once

#include "ClosedXDisplay.h"
#include "OwnXvfb.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wobblefen::test {

// An X server that accepts connections and never answers them: an Xvfb of its own, stopped with
// SIGSTOP once it listens. It is continued and ended with the object.
class StoppedXServer {
public:
    StoppedXServer() {
        // In a session of its own: when the test's process group is orphaned while this server is
        // stopped (the shell that started the run leaves), the kernel sends the group SIGHUP and
        // SIGCONT, which would wake the server.
        m_server.setChildProcessModifier([] { ::setsid(); });
        m_display = startOwnXvfb(m_server, QStringLiteral("640x480x24"));
        if (!m_display.isEmpty()) {
            ::kill(pid_t(m_server.processId()), SIGSTOP);
            // Stopped for sure before any start is pointed at it.
            QTest::qWaitFor([&] { return stopped(); }, 5000);
        }
    }
    ~StoppedXServer() {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGCONT);
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    StoppedXServer(const StoppedXServer&) = delete;
    StoppedXServer& operator=(const StoppedXServer&) = delete;

    // The display's name (":3"), or empty when no server could be started.
    QString display() const { return m_display; }

private:
    // The state field of /proc/<pid>/stat, after the parenthesised command name.
    bool stopped() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_server.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        return end >= 0 && line.mid(end + 2, 1) == "T";
    }

    QProcess m_server;
    QString m_display;
};

// A Wayland socket that accepts connections (into its backlog) and never answers them, for the
// life of the object.
class SilentWaylandSocket {
public:
    explicit SilentWaylandSocket(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_listening = m_fd >= 0 &&
                      ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_fd, 16) == 0;
    }
    ~SilentWaylandSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentWaylandSocket(const SilentWaylandSocket&) = delete;
    SilentWaylandSocket& operator=(const SilentWaylandSocket&) = delete;

    bool isListening() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
};

} // namespace wobblefen::test
