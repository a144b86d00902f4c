// The selection of the stored text, and what copy, drag and select all take of it.
#include "ui/chat/BubbleText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace wobblefen {

// The selection as a range of the stored text. A selection that runs to the end of what is
// shown while text is still to come runs on to the text's end.
std::pair<qsizetype, qsizetype> BubbleText::storedSelection() const {
    if (m_held && heldIsShown()) {
        const qsizetype from = std::min({m_held->anchor, m_held->position, m_text.size()});
        return {from, std::min(std::max(m_held->anchor, m_held->position), m_text.size())};
    }
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return {0, 0};
    const qsizetype from = storedPosition(selection.selectionStart());
    const qsizetype to = lacksText() && selection.selectionEnd() >= shownTextEnd()
                             ? m_text.size()
                             : storedPosition(selection.selectionEnd());
    return {from, std::max(from, to)};
}

// The position in the shown document of a position in the stored text, or the end of what is
// shown when that position is not shown yet.
int BubbleText::shownPosition(qsizetype stored) const {
    const qsizetype k =
        std::upper_bound(m_blockStarts.cbegin(), m_blockStarts.cend(), stored) - m_blockStarts.cbegin() - 1;
    const int shownBlocks = m_shownBlocks ? *m_shownBlocks : document()->blockCount();
    if (k < 0 || k >= shownBlocks)
        return shownTextEnd();
    const QTextBlock block = document()->findBlockByNumber(int(k));
    const qsizetype inBlock = std::min<qsizetype>(stored - m_blockStarts[k], block.length() - 1);
    return std::min(block.position() + int(inBlock), shownTextEnd());
}

// Whether the shown selection is still the one the held selection was shown as: the reader
// has not chosen another since.
bool BubbleText::heldIsShown() const {
    const QTextCursor cursor = textCursor();
    return cursor.anchor() == m_held->shownAnchor && cursor.position() == m_held->shownPosition;
}

// Forgets the held selection once the reader chose another; whether it is still held.
bool BubbleText::keepHeldIfChosen() {
    if (m_held && !heldIsShown())
        m_held.reset();
    return m_held.has_value();
}

// Shows the held selection over what is shown of it; once the whole text is shown, the shown
// selection is exact and nothing needs holding.
void BubbleText::applyHeld() {
    if (!m_held)
        return;
    QTextCursor cursor(document());
    cursor.setPosition(shownPosition(m_held->anchor));
    cursor.setPosition(shownPosition(m_held->position), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    m_held->shownAnchor = cursor.anchor();
    m_held->shownPosition = cursor.position();
    if (!lacksText())
        m_held.reset();
}

// The position in the stored text of a position in the shown document.
qsizetype BubbleText::storedPosition(int position) const {
    const QTextBlock block = document()->findBlock(position);
    const int number = block.isValid() ? block.blockNumber() : 0;
    if (number >= m_blockStarts.size())
        return m_laid;
    return std::min(m_laid, m_blockStarts[number] + (position - block.position()));
}

// What is copied, dragged or taken as the selection is the stored text of the selection,
// without the display blocks' breaks or the typing cursor, and with the text not shown yet
// that the selection runs into.
QMimeData* BubbleText::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    const auto [from, to] = storedSelection();
    data->setText(m_text.mid(from, to - from));
    return data;
}

// Select all and copy take the whole message, also while the shown document lacks some of it
// (Qt's own copy does nothing while nothing of a selection is shown).
void BubbleText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        keepHeldIfChosen();
        m_held = Held{0, m_text.size()};
        applyHeld();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        if (const auto [from, to] = storedSelection(); to > from)
            QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace wobblefen
