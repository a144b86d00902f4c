#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace wobblefen::Text {

// The grapheme cluster boundaries of a text as Qt's finder gives them, less those between the two
// halves of a character past the basic plane: Qt 6.4 reports some there after certain letters
// (each man in "\u0915\U0001F468\U0001F468" falls apart), and a cut there leaves half a character.
// The text must outlive the finder.
class GraphemeBoundaries {
public:
    explicit GraphemeBoundaries(QStringView text);

    // The next boundary after the present position, and moves there; -1 past the end.
    qsizetype toNextBoundary();
    // The boundary before the present position, and moves there; -1 before the start.
    qsizetype toPreviousBoundary();
    void toEnd();
    void setPosition(qsizetype position);
    bool isAtBoundary() const;

private:
    // Whether `at` lies between a high and a low surrogate.
    bool splitsPair(qsizetype at) const;

    QStringView m_text;
    QTextBoundaryFinder m_finder;
};

// Lengths given in "characters" count user-perceived characters (grapheme clusters).
int graphemeCount(const QString& text);
// The first `count` grapheme clusters of `text` (all of it when shorter).
QString graphemePrefix(const QString& text, int count);
// The last `count` grapheme clusters of `text`.
QString graphemeSuffix(const QString& text, int count);
// Estimated model tokens: characters divided by 4, rounded up.
int estimateTokens(const QString& text);

} // namespace wobblefen::Text
