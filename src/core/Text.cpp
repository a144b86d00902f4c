#include "core/Text.h"

#include <QTextBoundaryFinder>

namespace wobblefen::Text {

namespace {

// Below U+0300 (Latin letters with their precomposed accents) there are no combining or joining
// characters, so every code unit is a cluster of its own; only CR LF needs the real finder.
bool isOneUnitPerCluster(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == u'\r')
            return false;
    }
    return true;
}

} // namespace

int graphemeCount(const QString& text) {
    if (isOneUnitPerCluster(text))
        return int(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, int count) {
    if (count <= 0)
        return QString();
    if (isOneUnitPerCluster(text))
        return text.left(count);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

QString graphemeSuffix(const QString& text, int count) {
    if (count <= 0)
        return QString();
    if (isOneUnitPerCluster(text))
        return text.right(count);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int seen = 0;
    qsizetype position = text.size();
    while (seen < count) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous <= 0)
            return text;
        position = previous;
        ++seen;
    }
    return text.mid(position);
}

int estimateTokens(const QString& text) {
    return (graphemeCount(text) + 3) / 4;
}

} // namespace wobblefen::Text
