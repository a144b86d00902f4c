#include "support/TestDatabase.h"

#include "server/storage/Database.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace wobblefen::test {

namespace {

// The socket folder of the cluster the postgres wrapper started for this test run.
QString clusterSocketFolder() {
    QFile state(qEnvironmentVariable("WOBBLEFEN_TEST_PG_STATE"));
    if (!state.open(QIODevice::ReadOnly))
        throw std::runtime_error("no PostgreSQL test cluster is running (see tests/wrappers/postgres.sh)");
    return QString::fromLocal8Bit(state.readAll()).trimmed();
}

// Runs one statement on the cluster's maintenance database.
void administer(const QString& statement) {
    const QString name =
        QStringLiteral("wobblefen-test-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(clusterSocketFolder());
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("postgres"));
        if (!db.open())
            throw std::runtime_error(
                QString("cannot reach the test cluster: " + db.lastError().text()).toStdString());
        QSqlQuery query(db);
        if (!query.exec(statement))
            throw std::runtime_error(
                QString("test cluster statement failed: " + query.lastError().text()).toStdString());
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

bool TestDatabase::usesPostgres() {
    return !qEnvironmentVariable("WOBBLEFEN_TEST_PG_STATE").isEmpty();
}

TestDatabase::TestDatabase() {
    if (!usesPostgres()) {
        m_config.engine = server::DatabaseConfig::Engine::sqlite;
        m_config.path = m_folder.filePath(QStringLiteral("server.sqlite"));
        return;
    }
    m_config.engine = server::DatabaseConfig::Engine::postgres;
    m_config.host = clusterSocketFolder();
    m_config.user = QStringLiteral("postgres");
    m_config.name = QStringLiteral("wobblefen_") + QUuid::createUuid().toString(QUuid::Id128);
    administer(QStringLiteral("CREATE DATABASE ") + m_config.name);
}

TestDatabase::~TestDatabase() {
    if (m_config.engine != server::DatabaseConfig::Engine::postgres)
        return;
    try {
        administer(QStringLiteral("DROP DATABASE IF EXISTS ") + m_config.name +
                   QStringLiteral(" WITH (FORCE)"));
    } catch (const std::exception&) {
        // The cluster goes at the end of the run anyway.
    }
}

QStringList TestDatabase::allStoredText() const {
    const std::unique_ptr<server::Database> db = server::Database::open(m_config);
    const QString tables =
        m_config.engine == server::DatabaseConfig::Engine::sqlite
            ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")
            : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()");
    QStringList values;
    for (const QSqlRecord& table : db->rows(tables)) {
        for (const QSqlRecord& row : db->rows(QStringLiteral("SELECT * FROM ") + table.value(0).toString())) {
            for (int i = 0; i < row.count(); ++i)
                values.append(row.value(i).toString());
        }
    }
    return values;
}

} // namespace wobblefen::test
