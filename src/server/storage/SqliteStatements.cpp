#include "server/storage/SqliteStatements.h"

#include <QByteArray>

#include <sqlite3.h>

namespace wobblefen::server {

sqlite3_stmt* SqliteStatements::prepared(sqlite3* connection, const QString& sql) {
    sqlite3_stmt* statement = m_statements.value(sql);
    if (statement)
        return statement;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(connection, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_statements.insert(sql, statement);
    return statement;
}

void SqliteStatements::clear() {
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
}

bool SqliteStatements::bind(sqlite3_stmt* statement, const QVariantList& values) {
    for (int i = 0; i < int(values.size()); ++i) {
        const QVariant& value = values[i];
        int bound = SQLITE_OK;
        if (value.isNull()) {
            bound = sqlite3_bind_null(statement, i + 1);
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            bound = sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            bound =
                sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else {
            bound = sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        }
        if (bound != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace wobblefen::server
