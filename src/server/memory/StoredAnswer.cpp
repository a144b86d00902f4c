#include "server/memory/StoredAnswer.h"

#include "core/Error.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/StorageHelpers.h"

namespace wobblefen::server {

namespace {

class FileChanged final : public Error {
public:
    QString description() const override {
        return QStringLiteral("the stored file changed or went while it was sent");
    }
};

} // namespace

StoredAnswer::StoredAnswer(DatabasePool& database, qint64 size, QByteArray first, ReadPiece read)
    : m_database(database), m_size(size), m_first(std::move(first)), m_read(std::move(read)) {}

StoredAnswer::~StoredAnswer() = default;

QCoro::Task<std::optional<QByteArray>> StoredAnswer::next() {
    if (m_cancelled || m_offset >= m_size)
        co_return std::nullopt;
    QByteArray piece;
    if (m_index == 0) {
        piece = std::exchange(m_first, QByteArray());
    } else {
        QCoro::Task<QByteArray> reading = m_ahead ? std::move(*m_ahead) : read(m_index);
        m_ahead.reset();
        piece = co_await std::move(reading);
    }
    if (piece.isEmpty() || piece.size() > m_size - m_offset)
        throw FileChanged();
    m_offset += piece.size();
    ++m_index;
    if (!m_cancelled && m_offset < m_size)
        m_ahead = read(m_index);
    co_return piece;
}

void StoredAnswer::cancel() {
    m_cancelled = true;
    m_first = QByteArray();
}

QCoro::Task<QByteArray> StoredAnswer::read(qint64 index) {
    return m_database.read([read = m_read, index](Database& db) { return read(db, index); });
}

ServerResponse StoredAnswer::response(DatabasePool& database, qint64 size, QByteArray first, ReadPiece read,
                                      const QByteArray& contentType) {
    if (first.size() >= size)
        return bytesResponse(storedBytes(first), contentType);
    ServerResponse response = bytesResponse(QByteArray(), contentType);
    response.stream = std::make_shared<StoredAnswer>(database, size, std::move(first), std::move(read));
    response.streamLength = size;
    return response;
}

} // namespace wobblefen::server
