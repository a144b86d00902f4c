#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>

#include <utility>

namespace wobblefen::test {

// A PostgreSQL cluster of the test's own, so that stopping it stalls no other test; the test
// database is made on it while it lives. `environment` is added to its processes' own.
class PrivateCluster {
public:
    explicit PrivateCluster(const QList<std::pair<QString, QString>>& environment = {})
        : m_state(m_folder.filePath(QStringLiteral("postgres.state"))) {
        m_previous = qgetenv("WOBBLEFEN_TEST_PG_STATE");
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment)
            variables.insert(name, value);
        QProcess start;
        start.setProcessEnvironment(variables);
        start.setProcessChannelMode(QProcess::ForwardedChannels);
        start.start(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER), {QStringLiteral("start"), m_state});
        m_running =
            start.waitForFinished(-1) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
        qputenv("WOBBLEFEN_TEST_PG_STATE", m_state.toLocal8Bit());
    }
    ~PrivateCluster() {
        resume();
        QProcess::execute(QStringLiteral(WOBBLEFEN_POSTGRES_WRAPPER), {QStringLiteral("stop"), m_state});
        qputenv("WOBBLEFEN_TEST_PG_STATE", m_previous);
    }
    bool running() const { return m_running; }

    // Stops (SIGSTOP) the postmaster and every process it started, as a frozen database host would.
    void freeze() {
        QFile state(m_state);
        if (!state.open(QIODevice::ReadOnly))
            return;
        QFile pidFile(QString::fromLocal8Bit(state.readAll().trimmed()) +
                      QStringLiteral("/data/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return;
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
        m_frozen = {postmaster};
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid …; the name may hold spaces.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toInt() == postmaster)
                m_frozen.append(pid_t(entry.toInt()));
        }
        for (const pid_t pid : m_frozen)
            ::kill(pid, SIGSTOP);
    }
    void resume() {
        for (const pid_t pid : std::exchange(m_frozen, {}))
            ::kill(pid, SIGCONT);
    }

private:
    QTemporaryDir m_folder;
    QString m_state;
    QByteArray m_previous;
    bool m_running = false;
    QList<pid_t> m_frozen;
};

} // namespace wobblefen::test
