#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

namespace wobblefen::server {

// Fills `into` with the bytes from `offset` on of the value in `column` of the row `rowid` of
// `table`, as many as `into` holds, through SQLite's blob reader: only that part is read, where a
// part of a value in SQL would read all of it that comes before. False when the row is gone or its
// value holds no such part.
bool readBlobPart(sqlite3* connection, const QString& table, const QString& column, qint64 rowid,
                  qint64 offset, QByteArray& into);

} // namespace wobblefen::server
