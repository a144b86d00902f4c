#pragma once

#include "core/Clock.h"
#include "server/ServerConfig.h"
#include "server/storage/AccountStore.h"
#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace wobblefen::test {

// wobblefen-server in a process of its own, on 127.0.0.1 (on a port of its choosing unless the
// settings name one), over the given database with these limits (and any other settings: of the
// database, and of the server's own at the top). `inChild`
// runs in the child before the server starts (to set its resource limits); with a `user` other
// than root, the server then runs as that user (and group), which must be able to open the database.
// `environment` is added to the test's own; `program` runs another build's server instead, and
// `arguments` follow the settings (an admin command).
class ServerProcess {
public:
    ServerProcess(const server::DatabaseConfig& database, const QJsonObject& limits,
                  const QJsonObject& databaseSettings = {}, const QJsonObject& otherSettings = {},
                  const std::function<void()>& inChild = {}, uid_t user = 0,
                  const QList<std::pair<QString, QString>>& environment = {}, const QString& program = {},
                  const QStringList& arguments = {}) {
        QJsonObject stored = databaseSettings;
        if (database.engine == server::DatabaseConfig::Engine::sqlite) {
            stored.insert(QStringLiteral("path"), database.path);
        } else {
            stored.insert(QStringLiteral("engine"), QStringLiteral("postgres"));
            stored.insert(QStringLiteral("host"), database.host);
            stored.insert(QStringLiteral("name"), database.name);
            stored.insert(QStringLiteral("user"), database.user);
        }
        QJsonObject settings = otherSettings;
        settings.insert(QStringLiteral("address"), QStringLiteral("127.0.0.1"));
        if (!settings.contains(QStringLiteral("port")))
            settings.insert(QStringLiteral("port"), 0);
        settings.insert(QStringLiteral("database"), stored);
        settings.insert(QStringLiteral("limits"), limits);
        QFile file(m_folder.filePath(QStringLiteral("settings.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
        file.close();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Its log in a file: a pipe that nobody reads while the test's own threads keep the server
        // busy would stall the server once full (after a thousand requests or so).
        m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("server.log")));
        if (user != 0) {
            [[maybe_unused]] const int folder =
                ::chown(QFile::encodeName(m_folder.path()).constData(), user, user);
            [[maybe_unused]] const int settings =
                ::chown(QFile::encodeName(file.fileName()).constData(), user, user);
        }
        if (inChild || user != 0) {
            m_process.setChildProcessModifier([inChild, user] {
                if (inChild)
                    inChild();
                if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                    ::_exit(126);
            });
        }
        if (!environment.isEmpty()) {
            QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
            for (const auto& [name, value] : environment)
                variables.insert(name, value);
            m_process.setProcessEnvironment(variables);
        }
        m_process.start(program.isEmpty() ? QStringLiteral(WOBBLEFEN_SERVER_BINARY) : program,
                        QStringList{QStringLiteral("--config"), file.fileName()} + arguments);
    }
    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Whether it printed its address within the time (false when it ended first).
    bool waitServing(int timeoutMs) {
        static const QRegularExpression address(QStringLiteral("https?://127\\.0\\.0\\.1:(\\d+)/"));
        QTest::qWaitFor(
            [&] {
                m_printed += m_process.readAllStandardOutput();
                m_port = quint16(address.match(QString::fromUtf8(m_printed)).captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    // Its log (standard error) so far.
    const QByteArray& log() {
        QFile file(m_folder.filePath(QStringLiteral("server.log")));
        if (file.open(QIODevice::ReadOnly))
            m_log = file.readAll();
        return m_log;
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Whether it ended within the time; its exit code is then known.
    bool waitEnded(int timeoutMs) {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_printed;
    QByteArray m_log;
    quint16 m_port = 0;
};

// Signed-in bearers of `count` accounts of their own, made in the database directly.
inline QList<QByteArray> bearersOfAccounts(const server::DatabaseConfig& database, int count,
                                           const QString& prefix = QStringLiteral("load-")) {
    const std::unique_ptr<server::Database> db = server::Database::open(database);
    db->migrate();
    const SystemClock clock;
    QList<QByteArray> bearers;
    for (int i = 0; i < count; ++i) {
        const QString account = server::AccountStore(*db, clock)
                                    .signInAccount(QStringLiteral("google"), prefix + QString::number(i), {});
        bearers.append("Bearer " +
                       server::SessionStore(*db, clock).createSession(account, 3600).token.toUtf8());
    }
    return bearers;
}

// A signed-in account made in the database directly; gives its bearer credential.
inline QByteArray signedInBearer(const server::DatabaseConfig& database) {
    return bearersOfAccounts(database, 1, QStringLiteral("s")).constFirst();
}

} // namespace wobblefen::test
