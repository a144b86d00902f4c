#pragma once

#include <QByteArray>
#include <QString>

namespace wobblefen::server {

// Milliseconds since 1970 as ISO 8601 in UTC with milliseconds: 2026-03-01T10:15:30.250Z.
QString isoMillisText(qint64 milliseconds);
// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256Hex(const QByteArray& bytes);
// A fresh random identifier: 32 lower-case hexadecimal digits.
QString newStorageId();
// Bytes as a database value that is never NULL, even when empty.
QByteArray storedBytes(const QByteArray& bytes);

} // namespace wobblefen::server
