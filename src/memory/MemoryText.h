#pragma once

#include <QString>

namespace wobblefen::MemoryText {

// The comparison key of memory texts: lower-cased, split at white space and line breaks, rejoined
// with one space, in canonical composition so that differently composed accents compare equal.
// Every de-duplication and lexical search of the memory stores uses it.
QString normalize(const QString& text);

// Texts trimmed of white space and line breaks at both ends (the same set `normalize` splits at).
QString trimmed(const QString& text);

} // namespace wobblefen::MemoryText
