#pragma once

#include "ClockFile.h"
#include "PrivateCluster.h"
#include "ServerProcess.h"

#include "support/TestDatabase.h"

#include <QDateTime>
#include <QFile>

#include <memory>
#include <optional>

namespace wobblefen::test {

// A machine whose clocks the test moves (through the preloaded clock shim): server binaries of any
// build run on it, and under the postgres label a cluster of the test's own whose server reads the
// same clocks, as a database host's clock moves with the machine's time of day; a TestDatabase
// made while it lives is made there.
class SteppedMachine {
public:
    SteppedMachine() {
        // The cluster runs as another user, who reads the clocks' moves too.
        QFile::setPermissions(m_clocks.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        if (TestDatabase::usesPostgres()) {
            m_cluster.emplace(shimmed());
            running = m_cluster->running();
        }
    }

    // Whether its database server could be had.
    bool running = true;

    // Its time of day now, in milliseconds since 1970.
    qint64 timeOfDayMs() const { return QDateTime::currentMSecsSinceEpoch() + m_timeOfDayMs; }
    // The time of day alone set by `ms` (either way), as NTP or a hand correction sets it.
    void step(qint64 ms) {
        m_timeOfDayMs += ms;
        m_clocks.set(m_timeOfDayMs, m_bootMs);
    }
    // Every clock moved on by `ms`, as that much time passing would.
    void pass(qint64 ms) {
        m_timeOfDayMs += ms;
        m_bootMs += ms;
        m_clocks.set(m_timeOfDayMs, m_bootMs);
    }

    // The server binary of `program` (this build's when empty) on it over `database`, serving.
    std::unique_ptr<ServerProcess> start(const server::DatabaseConfig& database, const QJsonObject& limits,
                                         const QJsonObject& settings, const QString& program = {}) const {
        auto server = std::make_unique<ServerProcess>(database, limits, QJsonObject(), settings,
                                                      std::function<void()>(), 0, shimmed(), program);
        EXPECT_TRUE(server->waitServing(30000)) << server->log().toStdString();
        return server;
    }
    // The same with no limits or settings, started and not waited for, with `arguments` (an admin
    // command) after the settings.
    std::unique_ptr<ServerProcess> launch(const server::DatabaseConfig& database, const QString& program = {},
                                          const QStringList& arguments = {}) const {
        return std::make_unique<ServerProcess>(database, QJsonObject(), QJsonObject(), QJsonObject(),
                                               std::function<void()>(), 0, shimmed(), program, arguments);
    }

private:
    QList<std::pair<QString, QString>> shimmed() const {
        QList<std::pair<QString, QString>> environment{
            {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
            {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), m_clocks.path()}};
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime in the list of libraries.
        environment.append({QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                                QStringLiteral(":verify_asan_link_order=0")});
#endif
        return environment;
    }

    ClockFile m_clocks;
    qint64 m_timeOfDayMs = 0;
    qint64 m_bootMs = 0;
    std::optional<PrivateCluster> m_cluster;
};

} // namespace wobblefen::test
