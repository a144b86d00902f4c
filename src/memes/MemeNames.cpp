#include "memes/MemeNames.h"

namespace wobblefen::MemeNames {

namespace {

char32_t codePointAt(const QString& text, qsizetype& i) {
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i++));
    return c.unicode();
}

} // namespace

QString key(const QString& name) {
    return name.normalized(QString::NormalizationForm_C);
}

bool equal(const QString& a, const QString& b) {
    return a == b || key(a) == key(b);
}

bool keyLess(const QString& a, const QString& b) {
    // UTF-16 unit order differs from code point order only where surrogates meet U+E000..U+FFFF.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = codePointAt(a, i);
        const char32_t y = codePointAt(b, j);
        if (x != y)
            return x < y;
    }
    return i == a.size() && j < b.size();
}

bool less(const QString& a, const QString& b) {
    return keyLess(key(a), key(b));
}

} // namespace wobblefen::MemeNames
