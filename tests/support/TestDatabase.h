#pragma once

#include "server/ServerConfig.h"

#include <QString>
#include <QTemporaryDir>

namespace wobblefen::test {

// A fresh, empty database for one test: a SQLite file in a temp folder, or, when the process runs
// under the postgres label (WOBBLEFEN_TEST_PG_STATE names the running cluster), a new database
// on that PostgreSQL cluster, dropped again afterwards.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    static bool usesPostgres();
    const server::DatabaseConfig& config() const { return m_config; }
    // Every text value stored in any table, for tests that look for secrets at rest.
    QStringList allStoredText() const;

private:
    QTemporaryDir m_folder;
    server::DatabaseConfig m_config;
};

} // namespace wobblefen::test
