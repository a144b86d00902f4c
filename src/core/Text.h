#pragma once

#include <QString>

namespace wobblefen::Text {

// Lengths given in "characters" count user-perceived characters (grapheme clusters).
int graphemeCount(const QString& text);
// The first `count` grapheme clusters of `text` (all of it when shorter).
QString graphemePrefix(const QString& text, int count);
// The last `count` grapheme clusters of `text`.
QString graphemeSuffix(const QString& text, int count);
// Estimated model tokens: characters divided by 4, rounded up.
int estimateTokens(const QString& text);

} // namespace wobblefen::Text
