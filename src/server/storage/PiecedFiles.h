#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace wobblefen::server {

class Database;
class DatabasePool;

// Stored files whose bytes lie in rows of pieces of kStoredPieceBytes (the last one shorter) beside
// the table of the files' own rows, so that a piece of a large file is read on its own where a part
// of one value made SQLite walk all of it that comes before. Both tables name a file by the same key
// columns; a piece's row adds its place (`piece`, from 0) and its bytes (`data`). Its file's row
// says whether its bytes are in pieces (`inPieces`, a condition on that row as `f`); pieces of a
// file whose row says otherwise are left over (an older instance stored the file whole since) and
// are swept.
class PiecedFiles {
public:
    PiecedFiles(QString files, QString pieces, QStringList key, QString inPieces);

    // Stores `body` as the pieces of the file `key` (one value per key column): each written over the
    // one at its place, as a piece of the same size is then rewritten where it lies (removing and
    // adding it would free and take all of its pages anew), then those past its end removed. In
    // the caller's transaction.
    void write(Database& db, const QVariantList& key, const QByteArray& body) const;
    // Removes every piece of the file.
    void drop(Database& db, const QVariantList& key) const;
    // An expression: whether the file whose key is bound to it has pieces.
    QString hasPieces() const;
    // Removes the pieces whose file's row does not say its bytes are in pieces: all of them, or
    // those of one file. In a statement of its own, so that a file a store is writing meanwhile is
    // seen as it was before that store or after it, never between.
    void sweep(Database& db, const QVariantList& key = {}) const;
    // Fills `into` with piece `index` of the file, read with the file's row in one statement: false
    // when its row no longer meets `check` (a condition on it as `f`, with `values`) or the piece is
    // not exactly as large as `into`.
    bool readPiece(Database& db, const QVariantList& key, qint64 index, const QString& check,
                   const QVariantList& values, QByteArray& into) const;
    // Every piece of the file in one statement, so one version of it, once it is `size` bytes and its
    // row meets `check`; else nothing.
    std::optional<QByteArray> readWhole(Database& db, const QVariantList& key, qint64 size,
                                        const QString& check, const QVariantList& values) const;
    // Runs `sweepAlso` and then sweeps every file's left-over pieces, in one write; a failure is
    // logged with `what`. At start.
    static QCoro::Task<void> sweepAtStart(DatabasePool& database, const PiecedFiles& files, QString what,
                                          std::function<void(Database&)> sweepAlso = {});

private:
    // "p.a = ? AND p.b = ?" for the key columns.
    QString keyOf(const QString& alias) const;

    const QString m_files;
    const QString m_pieces;
    const QStringList m_key;
    const QString m_inPieces;
    // The statements that depend only on the tables, made once.
    QString m_upsert;
    QString m_dropFrom;
    QString m_sweep;
    QString m_pieceOf;
    QString m_wholeOf;
};

} // namespace wobblefen::server
