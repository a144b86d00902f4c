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

GraphemeBoundaries::GraphemeBoundaries(QStringView text)
    : m_text(text), m_finder(QTextBoundaryFinder::Grapheme, text.constData(), int(text.size())) {}

bool GraphemeBoundaries::splitsPair(qsizetype at) const {
    return at > 0 && at < m_text.size() && m_text.at(at - 1).isHighSurrogate() &&
           m_text.at(at).isLowSurrogate();
}

qsizetype GraphemeBoundaries::toNextBoundary() {
    qsizetype next = m_finder.toNextBoundary();
    while (next != -1 && splitsPair(next))
        next = m_finder.toNextBoundary();
    return next;
}

qsizetype GraphemeBoundaries::toPreviousBoundary() {
    qsizetype previous = m_finder.toPreviousBoundary();
    while (previous != -1 && splitsPair(previous))
        previous = m_finder.toPreviousBoundary();
    return previous;
}

void GraphemeBoundaries::toEnd() {
    m_finder.toEnd();
}

void GraphemeBoundaries::setPosition(qsizetype position) {
    m_finder.setPosition(int(position));
}

bool GraphemeBoundaries::isAtBoundary() const {
    return m_finder.isAtBoundary() && !splitsPair(m_finder.position());
}

int graphemeCount(const QString& text) {
    if (isOneUnitPerCluster(text))
        return int(text.size());
    GraphemeBoundaries finder(text);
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
    GraphemeBoundaries finder(text);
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
    GraphemeBoundaries finder(text);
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
