#pragma once

#include "server/HttpMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <variant>

namespace wobblefen::server {

class Database;
class SessionStore;

// The account of the request's bearer session, or the 401 that refuses the request.
std::variant<QString, ServerResponse> requestAccount(SessionStore& sessions, const ServerRequest& request);
// The same for the bearer token of a request, in database work for that request.
std::variant<QString, ServerResponse> requestAccount(Database& db, const QDateTime& now,
                                                     const std::optional<QString>& token);

// Holds the account's row until the transaction ends, so that two requests of one account (on
// any instance) check a quota one after the other. Call inside a transaction.
void lockAccount(Database& db, const QString& accountID);

// A name that may become part of a path on someone's disk: a valid sync component without
// control characters.
bool isPlainName(const QString& name);
// A plain name that other people see (the community catalogue's): also without the characters that
// hide text or turn its direction (direction controls, zero-width space, word joiner, byte order
// mark). The zero-width joiner and non-joiner stay: emoji sequences and many scripts need them.
bool isPublicName(const QString& name);

// Milliseconds since 1970 as ISO 8601 in UTC with milliseconds: 2026-03-01T10:15:30.250Z.
QString isoMillisText(qint64 milliseconds);
// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256Hex(const QByteArray& bytes);
// A fresh random identifier: 32 lower-case hexadecimal digits.
QString newStorageId();
// Bytes as a database value that is never NULL, even when empty.
QByteArray storedBytes(const QByteArray& bytes);

ServerResponse jsonArrayResponse(int status, const QJsonArray& array);
// The bytes of a stored file as a response.
ServerResponse bytesResponse(const QByteArray& bytes, const QByteArray& contentType);

} // namespace wobblefen::server
