// The direction of each display block, so that a paragraph broken for its length reads one way.
#include "ui/chat/BubbleText.h"

#include <QTextBlock>

namespace wobblefen {

// The direction of the first strong character of the text from `from` to `to`, if any.
std::optional<Qt::LayoutDirection> BubbleText::firstStrong(qsizetype from, qsizetype to) const {
    for (qsizetype at = from; at < to; ++at) {
        char32_t c = m_text.at(at).unicode();
        if (QChar::isHighSurrogate(c) && at + 1 < to && m_text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(m_text.at(at), m_text.at(at + 1));
            ++at;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return std::nullopt;
}

// The format of display block `k`: a paragraph's first block takes its direction from its
// text; a block a paragraph was broken into for its length keeps the paragraph's.
QTextBlockFormat BubbleText::displayFormat(int k) const {
    QTextBlockFormat format;
    if (k <= 0 || k >= m_blockStarts.size() || isBreak(m_text.at(m_blockStarts[k] - 1)))
        return format;
    const QTextBlockFormat previous = m_unwrapped.findBlockByNumber(k - 1).blockFormat();
    if (previous.hasProperty(QTextFormat::LayoutDirection))
        format.setLayoutDirection(previous.layoutDirection());
    else if (const auto direction = firstStrong(m_blockStarts[k - 1], m_blockStarts[k]))
        format.setLayoutDirection(*direction);
    return format;
}

} // namespace wobblefen
