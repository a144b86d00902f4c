#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace wobblefen::server {

// The statements one SQLite connection keeps prepared, by their text: a piece of a stored file is
// read many times over by the same statement, which is prepared once for all of those reads. Used
// from the thread of its connection; emptied before that connection closes.
class SqliteStatements {
public:
    SqliteStatements() = default;
    ~SqliteStatements() { clear(); }
    SqliteStatements(const SqliteStatements&) = delete;
    SqliteStatements& operator=(const SqliteStatements&) = delete;

    // The statement of `sql` on `connection`, prepared on its first use and kept; nullptr when
    // SQLite refused it (the connection holds the error).
    sqlite3_stmt* prepared(sqlite3* connection, const QString& sql);
    // Finalizes every kept statement.
    void clear();

    // Binds `values` to the statement's parameters in order, text as UTF-8 and byte arrays as blobs:
    // false when SQLite refused one (the connection holds the error).
    static bool bind(sqlite3_stmt* statement, const QVariantList& values);

private:
    QHash<QString, sqlite3_stmt*> m_statements;
};

} // namespace wobblefen::server
