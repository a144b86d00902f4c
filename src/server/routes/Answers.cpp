#include "server/routes/Answers.h"

#include "server/storage/AccountAccess.h"

#include <QJsonDocument>

namespace wobblefen::server {

std::variant<QString, ServerResponse> requestAccount(Database& db, const QDateTime& now,
                                                     const std::optional<QString>& token) {
    std::optional<QString> account = bearerAccount(db, now, token);
    if (!account)
        return ServerResponse::error(401, QStringLiteral("Not signed in"));
    return std::move(*account);
}

ServerResponse jsonArrayResponse(int status, const QJsonArray& array) {
    return ServerResponse{status,
                          QByteArrayLiteral("application/json"),
                          QJsonDocument(array).toJson(QJsonDocument::Compact),
                          {},
                          nullptr};
}

ServerResponse bytesResponse(const QByteArray& bytes, const QByteArray& contentType) {
    return ServerResponse{200, contentType, bytes, {}, nullptr};
}

} // namespace wobblefen::server
