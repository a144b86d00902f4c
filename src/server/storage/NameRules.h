#pragma once

#include <QString>

#include <optional>

namespace wobblefen::server {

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

} // namespace wobblefen::server
