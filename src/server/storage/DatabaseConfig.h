#pragma once

#include <QString>

namespace wobblefen::server {

// Where the server's database is and how it is used: the engine, how to reach it, and the
// connections and waits of the pool of threads that work on it.
struct DatabaseConfig {
    enum class Engine { sqlite, postgres };
    Engine engine = Engine::sqlite;
    // SQLite: the database file.
    QString path;
    // PostgreSQL: host name or socket folder, port, database, user; the password comes from the
    // environment.
    QString host;
    int port = 5432;
    QString name;
    QString user;
    QString password;
    // Extra QPSQL connect options ("sslmode=require", …).
    QString options;
    // Connections one instance keeps open, each on a thread of its own (SQLite: one writes, the
    // others read).
    int connections = defaultConnections();
    // How long work may wait in line for a free connection, and (PostgreSQL) how long one statement
    // may run; past either the request is answered 503 with Retry-After. A database server that has
    // stopped answering altogether has its connection cut a little after the statement's limit.
    int queueWaitSeconds = 10;
    int statementTimeoutSeconds = 30;
    // SQLite: how long a statement waits for a lock another connection holds (another instance's
    // writer); past it the request is answered 503 with Retry-After.
    qint64 sqliteLockWaitMs = 10000;

    // Each connection is a thread of the server and a process of the PostgreSQL server.
    static constexpr int kMostConnections = 64;
    // As many as the cores this process may run on, and at least two: more threads than cores
    // only take turns, and each switch between them costs.
    static int defaultConnections();
};

} // namespace wobblefen::server
