#include "server/storage/PiecedFiles.h"

#include "core/Error.h"
#include "core/Log.h"
#include "server/base/Lifetime.h"
#include "server/storage/DatabasePool.h"

#include <QSqlRecord>

namespace wobblefen::server {

namespace {

// Pieces stored by one statement on PostgreSQL, where each statement is a round trip: a full 8 MiB
// meme takes four. SQLite copies what a statement of several rows overwrites into a journal of its
// own, to undo that statement alone should it fail halfway: a file's worth written once more, to a
// temporary file. A statement of one row needs no such journal; it is prepared once for them all.
constexpr int kPiecesPerStatement = 8;

} // namespace

PiecedFiles::PiecedFiles(QString files, QString pieces, QStringList key, QString inPieces)
    : m_files(std::move(files)), m_pieces(std::move(pieces)), m_key(std::move(key)),
      m_inPieces(std::move(inPieces)) {
    // The file's row `f` of the piece's row `piece`.
    const auto joined = [&](const QString& piece) {
        QString on;
        for (const QString& column : m_key)
            on += (on.isEmpty() ? QString() : QStringLiteral(" AND ")) +
                  QStringLiteral("f.%1 = %2.%1").arg(column, piece);
        return on;
    };
    const QString join = joined(QStringLiteral("p"));
    const QString fileOf =
        QStringLiteral(" p JOIN %1 f ON %2 WHERE %3").arg(m_files, join, keyOf(QStringLiteral("p")));
    m_upsert = QStringLiteral("INSERT INTO %1 (%2, piece, data) VALUES ").arg(m_pieces, m_key.join(u", "));
    m_dropFrom = QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_pieces, keyOf(QString()));
    m_sweep = QStringLiteral("DELETE FROM %1 WHERE NOT EXISTS (SELECT 1 FROM %2 f WHERE %3 AND %4)")
                  .arg(m_pieces, m_files, joined(m_pieces), m_inPieces);
    m_pieceOf =
        QStringLiteral("SELECT p.data FROM ") + m_pieces + fileOf + QStringLiteral(" AND p.piece = ?");
    m_wholeOf = QStringLiteral("SELECT p.data FROM ") + m_pieces + fileOf;
}

QString PiecedFiles::keyOf(const QString& alias) const {
    QString where;
    for (const QString& column : m_key)
        where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) +
                 (alias.isEmpty() ? column : alias + u'.' + column) + QStringLiteral(" = ?");
    return where;
}

void PiecedFiles::write(Database& db, const QVariantList& key, const QByteArray& body) const {
    const qint64 size = body.size();
    QList<QVariantList> rows;
    qint64 count = 0;
    for (qint64 from = 0; from < size; from += kStoredPieceBytes, ++count) {
        // The body outlives the statements: its bytes are bound where they are.
        rows.append(key + QVariantList{count, QByteArray::fromRawData(body.constData() + from,
                                                                      qMin(kStoredPieceBytes, size - from))});
    }
    db.insertRows(
        m_upsert, rows, db.engine() == Database::Engine::sqlite ? 1 : kPiecesPerStatement,
        QStringLiteral(" ON CONFLICT (%1, piece) DO UPDATE SET data = excluded.data").arg(m_key.join(u", ")));
    // Those past the end of a larger file stored before.
    db.run(m_dropFrom + QStringLiteral(" AND piece >= ?"), key + QVariantList{count});
}

void PiecedFiles::drop(Database& db, const QVariantList& key) const {
    db.run(m_dropFrom, key);
}

QString PiecedFiles::hasPieces() const {
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2)").arg(m_pieces, keyOf(QString()));
}

void PiecedFiles::sweep(Database& db, const QVariantList& key) const {
    if (key.isEmpty())
        db.run(m_sweep);
    else
        db.run(m_sweep + QStringLiteral(" AND ") + keyOf(QString()), key);
}

bool PiecedFiles::readPiece(Database& db, const QVariantList& key, qint64 index, const QString& check,
                            const QVariantList& values, QByteArray& into) const {
    return db.bytesValueInto(m_pieceOf + QStringLiteral(" AND ") + check, key + QVariantList{index} + values,
                             into);
}

std::optional<QByteArray> PiecedFiles::readWhole(Database& db, const QVariantList& key, qint64 size,
                                                 const QString& check, const QVariantList& values) const {
    const QList<QSqlRecord> pieces = db.rows(
        m_wholeOf + QStringLiteral(" AND ") + check + QStringLiteral(" ORDER BY p.piece"), key + values);
    if (qint64(pieces.size()) * kStoredPieceBytes < size || size <= 0)
        return std::nullopt;
    QByteArray whole;
    whole.reserve(size);
    for (const QSqlRecord& piece : pieces) {
        const QByteArray bytes = piece.value(0).toByteArray();
        // Every piece at its size: the file as it was stored, or nothing.
        if (bytes.size() != qMin(kStoredPieceBytes, size - whole.size()))
            return std::nullopt;
        whole += bytes;
    }
    if (whole.size() != size)
        return std::nullopt;
    return whole;
}

QCoro::Task<void> PiecedFiles::sweepAtStart(DatabasePool& database, const PiecedFiles& files, QString what,
                                            std::function<void(Database&)> sweepAlso) {
    try {
        auto work = database.write([&files, sweepAlso = std::move(sweepAlso)](Database& db) {
            if (sweepAlso)
                sweepAlso(db);
            files.sweep(db);
        });
        co_await std::move(work);
    } catch (const ServerStopping&) {
    } catch (...) {
        rurezLog(what, describeException(std::current_exception()));
    }
}

} // namespace wobblefen::server
