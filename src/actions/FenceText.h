#pragma once

#include <QString>
#include <QStringView>

namespace wobblefen::FenceText {

// Scanning helpers of the action parser. Searches are plain linear scans: the preview runs them
// over the whole reply after every streamed token.

inline const QString kFence = QStringLiteral("```");
inline const QString kActionsTag = QStringLiteral("rurez-actions");
inline const QString kToolsTag = QStringLiteral("rurez-tools");
inline const QString kJsonTag = QStringLiteral("json");

// White space: the Unicode space separators and the tab.
bool isWhiteSpace(QChar c);
// Line breaks: line feed, vertical tab, form feed, carriage return, next line, line and paragraph
// separators.
bool isLineBreak(QChar c);

bool isWhiteSpaceOnly(QStringView text);
// Empty or only white space and line breaks.
bool isBlank(QStringView text);
QString trimmedWhiteSpace(QStringView text);
QString trimmedWhiteSpaceAndLineBreaks(QStringView text);

// A line feed that is not the second half of a CR LF pair (which is one character).
bool isLineFeedAt(QStringView text, qsizetype i);
// The first such line feed in [from, to), or -1.
qsizetype firstLineFeed(QStringView text, qsizetype from, qsizetype to);
// The first such line feed at or after `from` that is directly followed by a fence, or -1.
qsizetype firstLineFeedBeforeFence(QStringView text, qsizetype from);

} // namespace wobblefen::FenceText
