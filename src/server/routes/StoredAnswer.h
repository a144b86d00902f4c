#pragma once

#include "server/http/HttpMessage.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <deque>
#include <functional>
#include <optional>

namespace wobblefen::server {

class Database;
class DatabasePool;
class PiecedFiles;

// A stored file sent piece by piece as its client takes it: each piece is read out of the database
// only once the client has taken nearly all of the one before (what the socket still holds of it
// and the kernel's unsent bytes keep the client busy meanwhile). While the server has room for them
// (a few pieces across all answers), the next pieces after the one asked for are read meanwhile,
// side by side, so that a client that takes its answer quickly does not wait for every piece's read
// in turn. A connection thus holds one piece of its answer, and at most a few more while the server
// has room for them, however slowly, or not at all, its client reads, and a client that takes
// nothing costs the others nothing. A piece that can no longer be read as the file was when its sending
// began cuts the stream. On the server's thread.
class StoredAnswer final : public StreamedBody {
public:
    // Fills `piece` with piece `index` of the file (on a database thread): false when the file is
    // no longer the one whose sending began. `piece` comes at the piece's size, made on the
    // server's thread, so pieces in flight share its heap instead of leaving their high-water
    // marks in every database thread's.
    using ReadPiece = std::function<bool(Database& db, qint64 index, QByteArray& piece)>;

    // A file of `size` bytes in pieces of `kStoredPieceBytes`; `open` reads its first piece.
    StoredAnswer(DatabasePool& database, qint64 size, ReadPiece read);
    ~StoredAnswer() override;

    QCoro::Task<std::optional<QByteArray>> next() override;
    void cancel() override;

    // The answer for such a file of `size` bytes (at least one), once its first piece has been
    // read: nothing when the file is no longer the one `read` reads, so that the request can still
    // be refused.
    static QCoro::Task<std::optional<ServerResponse>> open(DatabasePool& database, qint64 size,
                                                           ReadPiece read, QByteArray contentType);
    // The same for the file `key` of `files`, each piece read only while the file's row meets
    // `check` (see PiecedFiles::readPiece).
    static QCoro::Task<std::optional<ServerResponse>> openPieces(DatabasePool& database,
                                                                 const PiecedFiles& files, QVariantList key,
                                                                 qint64 size, QString check,
                                                                 QVariantList values, QByteArray contentType);

private:
    QCoro::Task<QByteArray> read(qint64 index);
    // Starts reading the next pieces while there is room for them.
    void readAhead();
    void dropReadAhead();

    DatabasePool& m_database;
    const qint64 m_size;
    QByteArray m_first;
    const ReadPiece m_read;
    qint64 m_offset = 0;
    qint64 m_index = 0;
    bool m_cancelled = false;
    // The reads of the next pieces, in order, started before they were asked for; each holds one of
    // the server's places for such pieces.
    std::deque<QCoro::Task<QByteArray>> m_ahead;
};

} // namespace wobblefen::server
