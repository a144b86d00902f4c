#include "server/storage/SqliteBlobReader.h"

#include <sqlite3.h>

#include <limits>

namespace wobblefen::server {

bool readBlobPart(sqlite3* connection, const QString& table, const QString& column, qint64 rowid,
                  qint64 offset, QByteArray& into) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(connection, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid,
                          0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    // The blob reader takes offsets and lengths as int.
    const qint64 size = sqlite3_blob_bytes(blob);
    const int read = offset < 0 || offset > size - into.size() || offset > std::numeric_limits<int>::max()
                         ? SQLITE_ERROR
                     : into.isEmpty() ? SQLITE_OK
                                      : sqlite3_blob_read(blob, into.data(), int(into.size()), int(offset));
    sqlite3_blob_close(blob);
    return read == SQLITE_OK;
}

} // namespace wobblefen::server
