#pragma once

#include "server/http/HttpMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <variant>

namespace wobblefen::server {

class Database;

// The answers the routes share: what storage found, as HTTP.

// The account of the bearer token of a request, in database work for that request, or the 401
// that refuses the request.
std::variant<QString, ServerResponse> requestAccount(Database& db, const QDateTime& now,
                                                     const std::optional<QString>& token);

ServerResponse jsonArrayResponse(int status, const QJsonArray& array);
// The bytes of a stored file as a response.
ServerResponse bytesResponse(const QByteArray& bytes, const QByteArray& contentType);

} // namespace wobblefen::server
