#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wobblefen {

// A file fetched from the backend, held to what the backend's listing says of it before it
// replaces anything on disk.
namespace DownloadedFile {

// The lower-case hexadecimal SHA-256 of `bytes`.
QString sha256Hex(const QByteArray& bytes);

// Why `body` is not the file the listing describes: another length than `listedBytes`, or another
// SHA-256 than `listedSha256` (letter case aside; an empty text gives no digest). Nothing when it
// matches what is given, or nothing is given. `listing` names the listing in the text ("the
// manifest"). Hashes the body: large bodies belong on a worker thread.
std::optional<QString> mismatch(const QByteArray& body, std::optional<qint64> listedBytes,
                                const std::optional<QString>& listedSha256, const QString& listing);

// Writes `bytes` to a temporary file in the app's own folder beside `path` and only then moves it into place,
// so the folder never holds part of a file, not even after a crash; the file is made 0600. The folder must
// exist. Gives the reason of a failure (the old file then stays as it was), else nothing.
std::optional<QString> place(const QString& path, const QByteArray& bytes);

} // namespace DownloadedFile

} // namespace wobblefen
