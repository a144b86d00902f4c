#pragma once

#include "server/http/HttpMessage.h"

#include <QByteArray>

#include <functional>

namespace wobblefen::server {

class Database;
class DatabasePool;

// A stored file sent piece by piece as its client takes it: each piece is read out of the database
// only once the client has taken the one before, and the next is read while this one is sent, so
// the client waits for no read. A connection thus holds a piece or two of its answer however
// slowly, or not at all, its client reads, and a client that takes nothing costs the others
// nothing. A piece that can no longer be read as the file was when its sending began cuts the
// stream. On the server's thread.
class StoredAnswer final : public StreamedBody {
public:
    // Piece `index` of the file (on a database thread), or an empty array when the file is no
    // longer the one whose sending began.
    using ReadPiece = std::function<QByteArray(Database& db, qint64 index)>;

    // A file of `size` bytes whose first piece, `first`, was read with the request's own checks.
    StoredAnswer(DatabasePool& database, qint64 size, QByteArray first, ReadPiece read);
    ~StoredAnswer() override;

    QCoro::Task<std::optional<QByteArray>> next() override;
    void cancel() override;

    // The answer for such a file: its first piece alone when that is all of it.
    static ServerResponse response(DatabasePool& database, qint64 size, QByteArray first, ReadPiece read,
                                   const QByteArray& contentType);

private:
    QCoro::Task<QByteArray> read(qint64 index);

    DatabasePool& m_database;
    const qint64 m_size;
    QByteArray m_first;
    const ReadPiece m_read;
    qint64 m_offset = 0;
    qint64 m_index = 0;
    // The next piece, being read while this one is sent.
    std::optional<QCoro::Task<QByteArray>> m_ahead;
    bool m_cancelled = false;
};

} // namespace wobblefen::server
