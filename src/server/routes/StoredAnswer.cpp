#include "server/routes/StoredAnswer.h"

#include "core/Error.h"
#include "server/routes/Answers.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/PiecedFiles.h"

#include <atomic>

namespace wobblefen::server {

namespace {

class FileChanged final : public Error {
public:
    QString description() const override {
        return QStringLiteral("the stored file changed or went while it was sent");
    }
};

// Pieces read ahead of their streams across the server: the reads of one or a few quick clients
// overlap with their sending, and many clients together hold little more than one piece each.
constexpr int kMaxPiecesAhead = 8;
// Of them, one answer's: its reads run side by side on the database's connections.
constexpr int kMaxPiecesAheadOfOne = 3;
std::atomic<int> g_piecesAhead = 0;

} // namespace

StoredAnswer::StoredAnswer(DatabasePool& database, qint64 size, ReadPiece read)
    : m_database(database), m_size(size), m_read(std::move(read)) {}

StoredAnswer::~StoredAnswer() {
    dropReadAhead();
}

QCoro::Task<std::optional<QByteArray>> StoredAnswer::next() {
    if (m_cancelled || m_offset >= m_size)
        co_return std::nullopt;
    QByteArray piece;
    if (m_index == 0) {
        piece = std::exchange(m_first, QByteArray());
    } else if (!m_ahead.empty()) {
        QCoro::Task<QByteArray> ahead = std::move(m_ahead.front());
        m_ahead.pop_front();
        --g_piecesAhead;
        piece = co_await std::move(ahead);
    } else {
        piece = co_await read(m_index);
    }
    // Each piece is read whole at its size, or not at all.
    if (piece.isEmpty())
        throw FileChanged();
    m_offset += piece.size();
    ++m_index;
    readAhead();
    co_return piece;
}

void StoredAnswer::cancel() {
    m_cancelled = true;
    m_first = QByteArray();
    dropReadAhead();
}

void StoredAnswer::readAhead() {
    for (qint64 index = m_index + qint64(m_ahead.size());
         !m_cancelled && m_ahead.size() < kMaxPiecesAheadOfOne && index * kStoredPieceBytes < m_size; ++index) {
        if (g_piecesAhead.fetch_add(1) >= kMaxPiecesAhead) {
            --g_piecesAhead;
            return;
        }
        m_ahead.push_back(read(index));
    }
}

void StoredAnswer::dropReadAhead() {
    // Reads still under way end on their own; what they bring is dropped.
    g_piecesAhead -= int(m_ahead.size());
    m_ahead.clear();
}

QCoro::Task<QByteArray> StoredAnswer::read(qint64 index) {
    QByteArray piece(qMax<qint64>(0, qMin(kStoredPieceBytes, m_size - index * kStoredPieceBytes)),
                     Qt::Uninitialized);
    return m_database.read([read = m_read, index, piece = std::move(piece)](Database& db) mutable {
        if (piece.isEmpty() || !read(db, index, piece))
            return QByteArray();
        return std::move(piece);
    });
}

QCoro::Task<std::optional<ServerResponse>> StoredAnswer::open(DatabasePool& database, qint64 size,
                                                              ReadPiece read, QByteArray contentType) {
    auto answer = std::make_shared<StoredAnswer>(database, size, std::move(read));
    QByteArray first = co_await answer->read(0);
    if (first.isEmpty())
        co_return std::nullopt;
    answer->m_first = std::move(first);
    ServerResponse response = bytesResponse(QByteArray(), contentType);
    response.stream = std::move(answer);
    response.streamLength = size;
    co_return response;
}

QCoro::Task<std::optional<ServerResponse>>
StoredAnswer::openPieces(DatabasePool& database, const PiecedFiles& files, QVariantList key, qint64 size,
                         QString check, QVariantList values, QByteArray contentType) {
    return open(
        database, size,
        [&files, key = std::move(key), check = std::move(check),
         values = std::move(values)](Database& db, qint64 index, QByteArray& piece) {
            return files.readPiece(db, key, index, check, values, piece);
        },
        std::move(contentType));
}

} // namespace wobblefen::server
