#include "memory/ReferencePath.h"

#include <algorithm>

namespace wobblefen::ReferencePath {

bool isAtOrUnder(const QString& itemPath, const QString& path) {
    if (itemPath.size() == path.size())
        return itemPath == path;
    return itemPath.size() > path.size() && itemPath.startsWith(path) && itemPath.at(path.size()) == u'.';
}

namespace {

// UTF-16 units rearranged so that comparing them compares code points: surrogates (which only
// encode code points above U+FFFF) move above U+E000..U+FFFF.
char16_t codePointRank(char16_t unit) {
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    if (unit >= 0xD800)
        return char16_t(unit + 0x2000);
    return unit;
}

} // namespace

bool less(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return codePointRank(x) < codePointRank(y);
    }
    return a.size() < b.size();
}

} // namespace wobblefen::ReferencePath
