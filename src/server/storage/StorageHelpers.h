#pragma once

#include <optional>

#include "server/http/HttpMessage.h"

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
// A plain name that other people see (the community catalogue's): no character that is invisible
// or turns the text's direction, except the joiners and emoji variation selectors that scripts and
// emoji need and tag characters inside an emoji tag sequence (a regional flag); no line or
// paragraph separator; at least one visible character; at most a few combining marks on one base; at
// most kMaxPublicNameBytes in UTF-8.
bool isPublicName(const QString& name);
// Why a plain name is not a public one, as the end of a sentence about it ("can't contain …"), or
// nothing when it is.
std::optional<QString> publicNameProblem(const QString& name);
// A name's bytes on a subscriber's disk: what most file systems take as one name.
inline constexpr qsizetype kMaxPublicNameBytes = 255;
// Invisible or direction-turning: Unicode's default-ignorable code points (the bidi controls and
// the blank-looking Hangul fillers among them).
bool isHiddenCharacter(char32_t c);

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
