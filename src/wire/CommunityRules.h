#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The rules of community meme submissions that the app checks before sending and the maker's
// backend checks again on arrival, with the texts both give.
namespace wobblefen::CommunityRules {

// The largest single meme, and the largest file of a pack.
inline constexpr qint64 kMaxSubmissionBytes = 8'388'608;
inline constexpr int kMaxPackFiles = 30;
inline constexpr qint64 kMaxPackTotalBytes = 20'971'520;
// In characters (grapheme clusters).
inline constexpr int kMaxPackNameLength = 80;
inline constexpr int kMaxNoteLength = 1000;

// "image/gif", "image/jpeg", "image/png", "image/webp": ascending.
const QStringList& allowedContentTypes();
// The allowed types joined by ", ", as the refusal texts name them.
QString allowedContentTypesText();
// "contentType must be one of " and the allowed types.
QString contentTypeRefusal();
// The MIME type of a file-name extension (without the dot, any letter case), or nothing.
std::optional<QString> contentTypeForFileExtension(const QString& extension);

// White space and line breaks trimmed from both ends.
QString trimmedPackName(const QString& name);
// The first problem of a pack name (trimmed first), or nothing when it is acceptable.
std::optional<QString> packNameProblem(const QString& name);

// "note too long (max 1000 characters)" when the note is longer than allowed.
std::optional<QString> noteProblem(const QString& note);

} // namespace wobblefen::CommunityRules
