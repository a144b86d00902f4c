#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace wobblefen {

// A refusal or failure of an app-data request: the whole text given back to the model.
struct VovDataAccessError {
    QString message;

    bool operator==(const VovDataAccessError&) const = default;
};

// The limits and the path, denylist, text and tail rules of read-only access to the user's
// registered folders. Every function here may touch the file system and runs off the GUI thread.
namespace VovDataAccessLogic {

inline constexpr qint64 kMaxFileBytes = 2'097'152;
inline constexpr int kDefaultTailLines = 200;
inline constexpr int kMaxTailLines = 400;
inline constexpr int kMaxListingEntries = 200;
// How much of a file the text test looks at.
inline constexpr qsizetype kTextProbeBytes = 8192;

// File-name patterns of secrets ("*" is any run of characters), matched ignoring case.
const QStringList& deniedPatterns();
// Folders whose whole contents are secret: a read whose path passes through one is refused.
const QStringList& deniedFolders();

// A leading "~" becomes the home folder, "~name" that user's home folder; other paths unchanged.
QString expandTilde(const QString& path);
// The request's location inside the root, both resolved alike, or "refused: path escapes source
// root". Nothing here tests whether either exists.
std::variant<QString, VovDataAccessError> resolve(const QString& rootPath, const QString& request);
// The absolute, lexically clean path with its symbolic links resolved; for a path whose last
// components do not exist, the longest existing prefix is resolved and the rest appended.
QString resolvingSymlinks(const QString& path);
bool isDenied(const QString& basename);
// The first component of `path` that names a denied folder, if any.
std::optional<QString> deniedFolder(const QString& path);
// No 0 byte in the first 8,192 bytes.
bool looksLikeText(const QByteArray& bytes);

struct Tail {
    QStringList lines;
    qsizetype total = 0;
};
// The last `count` lines of `text` and how many it has; a final newline ends the last line.
Tail tail(const QString& text, int count);
// The path without trailing "/" ("/" stays "/").
QString trimSlashes(const QString& path);
// Whether `path` is `root` or lies below it; both already resolved.
bool isInside(const QString& path, const QString& root);

// The listing of the folder at `resolved`, which must lie inside `root` when opened.
QString renderListing(const QString& resolved, const QString& root);
// The tail of the text file at `resolved` (asked for as `path`), which must lie inside `root`
// when opened.
QString renderFile(const QString& resolved, const QString& root, const QString& path,
                   std::optional<int> tailLines);

// The file-system part of the service's listFiles and readFile, after the source is located.
QString listFiles(const QString& rootPath, const std::optional<QString>& subpath);
QString readFile(const QString& rootPath, const QString& path, std::optional<int> tailLines);

} // namespace VovDataAccessLogic

} // namespace wobblefen
