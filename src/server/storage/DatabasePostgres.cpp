#include "server/storage/Database.h"

#include <QSqlDriver>
#include <QSqlError>

#include <libpq-fe.h>

#include <cstring>
#include <vector>

// What a connection does on PostgreSQL alone, past the driver: its set-up, and statements whose byte
// arrays go to the server and come back in binary, through libpq beside the driver.

namespace wobblefen::server {

void Database::setUpPostgres() {
    // The driver hands out its libpq connection under the struct's name.
    const QVariant handle = m_db.driver()->handle();
    if (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0) {
        const std::lock_guard lock(m_socketGuard);
        m_cut = false;
        m_postgres = *static_cast<PGconn* const*>(handle.constData());
        m_socket = PQsocket(m_postgres);
    }
    run(QStringLiteral("SET statement_timeout = %1").arg(qint64(m_statementTimeoutSeconds) * 1000));
}

int Database::runWithBinaryBytes(const QString& sql, const QVariantList& values) {
    PGresult* result = executeOnPostgres(sql, values, false);
    const int changed = QByteArray(PQcmdTuples(result)).toInt();
    PQclear(result);
    return changed;
}

std::optional<QByteArray> Database::postgresValue(const QString& sql, const QVariantList& values) {
    // The driver asks for every value as text: a byte array comes as hexadecimal twice its size,
    // held in the result and then unescaped into a copy. In binary it comes as it is.
    PGresult* result = executeOnPostgres(sql, values, true);
    std::optional<QByteArray> value;
    if (PQntuples(result) > 0)
        value = PQgetisnull(result, 0, 0) ? QByteArray()
                                          : QByteArray(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
    PQclear(result);
    return value;
}

bool Database::postgresValueInto(const QString& sql, const QVariantList& values, QByteArray& into) {
    const qint64 length = into.size();
    // Straight out of the result, which goes before the next statement.
    PGresult* result = executeOnPostgres(sql, values, true);
    const bool whole =
        PQntuples(result) > 0 && !PQgetisnull(result, 0, 0) && PQgetlength(result, 0, 0) == length;
    if (whole)
        std::memcpy(into.data(), PQgetvalue(result, 0, 0), size_t(length));
    PQclear(result);
    return whole;
}

PGresult* Database::executeOnPostgres(const QString& sql, const QVariantList& values, bool binaryResult) {
    // The driver writes a byte array into the statement as an escaped literal: a statement of
    // several times its size, held as text twice over while it is built and sent. As a binary
    // parameter the bytes go to the server as they are, from the very buffer the value holds.
    const bool changes = !sql.startsWith(QLatin1String("SELECT"));
    QList<QByteArray> bytes;
    const QByteArray text = withLiterals(sql, values, &bytes).toUtf8();
    const int count = int(bytes.size());
    std::vector<Oid> types(count, 17); // bytea
    std::vector<const char*> data(count);
    std::vector<int> lengths(count);
    const std::vector<int> binary(count, 1);
    for (int i = 0; i < count; ++i) {
        data[i] = bytes[i].constData();
        lengths[i] = int(bytes[i].size());
    }
    m_statementStarted = steadyMs();
    PGresult* result = PQexecParams(m_postgres, text.constData(), count, types.data(), data.data(),
                                    lengths.data(), binary.data(), binaryResult ? 1 : 0);
    m_statementStarted = 0;
    m_changeSent = m_changeSent || changes;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Without a result (out of memory, the connection gone) the connection tells the error;
        // one the server reports carries its SQLSTATE.
        const QString message =
            QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_postgres));
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const QSqlError error(QString(),
                              message.isEmpty() ? QString::fromUtf8(PQerrorMessage(m_postgres)) : message,
                              QSqlError::StatementError, state ? QString::fromLatin1(state) : QString());
        PQclear(result);
        fail(QStringLiteral("a statement failed: "), error, changes);
    }
    return result;
}

} // namespace wobblefen::server
