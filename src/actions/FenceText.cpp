#include "actions/FenceText.h"

#include <algorithm>

namespace wobblefen::FenceText {

bool isWhiteSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

namespace {

bool isWhiteSpaceOrLineBreak(QChar c) {
    return isWhiteSpace(c) || isLineBreak(c);
}

template <typename Predicate> QString trimmedBy(QStringView text, Predicate drop) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text[start]))
        ++start;
    while (end > start && drop(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

} // namespace

bool isWhiteSpaceOnly(QStringView text) {
    return std::all_of(text.begin(), text.end(), isWhiteSpace);
}

bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(), isWhiteSpaceOrLineBreak);
}

QString trimmedWhiteSpace(QStringView text) {
    return trimmedBy(text, isWhiteSpace);
}

QString trimmedWhiteSpaceAndLineBreaks(QStringView text) {
    return trimmedBy(text, isWhiteSpaceOrLineBreak);
}

bool isLineFeedAt(QStringView text, qsizetype i) {
    return text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r');
}

qsizetype firstLineFeed(QStringView text, qsizetype from, qsizetype to) {
    for (qsizetype i = text.indexOf(u'\n', from); i >= 0 && i < to; i = text.indexOf(u'\n', i + 1)) {
        if (isLineFeedAt(text, i))
            return i;
    }
    return -1;
}

qsizetype firstLineFeedBeforeFence(QStringView text, qsizetype from) {
    static const QString lineFeedFence = QStringLiteral("\n```");
    for (qsizetype i = text.indexOf(lineFeedFence, from); i >= 0; i = text.indexOf(lineFeedFence, i + 1)) {
        if (isLineFeedAt(text, i))
            return i;
    }
    return -1;
}

} // namespace wobblefen::FenceText
