#include "ui/chat/BubbleText.h"

#include "core/FreedMemory.h"

#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace wobblefen {

const QString& BubbleText::typingCursor() {
    static const QString cursor = QStringLiteral(" \u258C");
    return cursor;
}

BubbleText::BubbleText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A click puts the keyboard in the text to select and copy; Tab passes the bubbles, so that the
    // keyboard's route does not grow with the conversation (the transcript is its one stop).
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    // The bubble's fill shows through.
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (QTextDocument* measure : {&m_unwrapped, &m_wrapped}) {
        measure->setUndoRedoEnabled(false);
        measure->setDocumentMargin(0);
        QTextOption option = measure->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        measure->setDefaultTextOption(option);
        measure->setDefaultFont(font());
    }
    // Laid out from the start, the unwrapped text is laid out as each slice puts it in, and
    // its size is there to read: made later, its layout would take all the text in at once.
    m_unwrapped.documentLayout();
}

void BubbleText::takeTurn(qint64 budgetMs) {
    keepHeldIfChosen();
    if (layOutSlice(budgetMs)) {
        forgetSizes();
        if (onGrown)
            onGrown();
    }
}

void BubbleText::showText(const QString& text, std::optional<QColor> cursorColour) {
    keepHeldIfChosen();
    bool changed = false;
    const bool withCursor = cursorColour.has_value();
    if (withCursor != m_withCursor) {
        setCursorRun(withCursor);
        changed = true;
    }
    if (text != m_text) {
        const qsizetype kept = commonPrefix(text);
        if (kept < m_laid)
            dropFrom(kept);
        m_text = text;
        // A long text not on screen yet (a transcript being built over a long history) waits
        // for its turns: thirty of them laid out a slice each at once would hold the window.
        if (isVisible() || m_text.size() - m_laid <= kBatchCharacters)
            changed = layOutSlice() || changed;
        else
            LayoutTurns::request(this);
    }
    if (cursorColour)
        setCursorColour(*cursorColour);
    if (changed) {
        forgetSizes();
        applyHeld();
    }
}

void BubbleText::setCursorColour(const QColor& colour) {
    m_wantedCursorColour = colour;
    // While the shown document is being filled again, the colour goes on once its end is in.
    if (!m_withCursor || m_shownBlocks || colour == m_cursorColour)
        return;
    QTextCursor run(document());
    run.setPosition(int(textEnd()));
    run.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(colour);
    run.mergeCharFormat(format);
    m_cursorColour = colour;
}

QSize BubbleText::sizeHint() const {
    const int natural = naturalWidth();
    return {natural, heightForWidth(natural)};
}

QSize BubbleText::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 40), fontMetrics().height()};
}

int BubbleText::heightForWidth(int width) const {
    if (const auto known = m_heights.constFind(width); known != m_heights.cend())
        return *known;
    const LargeBuffersOnHeap heap;
    const bool shownAtWidth = document()->pageSize().width() == width;
    qreal height = 0;
    if (width >= naturalWidth()) {
        // Nothing wraps: the lines are the unwrapped ones.
        height = m_unwrapped.size().height();
    } else if (shownAtWidth && !m_shownBlocks) {
        // The shown text is laid out at this width already, and kept so as it grows.
        height = document()->size().height();
    } else if (m_text.size() <= kLongCharacters) {
        if (m_wrappedStale) {
            m_wrapped.setPlainText(m_unwrapped.toRawText());
            m_wrappedStale = false;
        }
        m_wrapped.setTextWidth(width);
        height = m_wrapped.size().height();
    } else if (shownAtWidth) {
        // Being put in again at this width: what is in, and an estimate of the rest.
        height = document()->size().height() + estimatedHeight(*m_shownBlocks, width);
    } else {
        height = estimatedHeight(0, width);
    }
    // Dragging the panel's edge asks for many widths; keep those of the last few.
    if (m_heights.size() >= kKeptWidths)
        m_heights.clear();
    const int result = std::max(int(std::ceil(height)), fontMetrics().height());
    m_heights.insert(width, result);
    return result;
}

void BubbleText::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    if (!showsWholeText())
        LayoutTurns::request(this);
}

void BubbleText::resizeEvent(QResizeEvent* event) {
    const bool sameWidth = document()->pageSize().width() == viewport()->width();
    // A bubble taken over by a new transcript is resized afresh to the width it was laid out
    // at: only the height may have changed.
    if (sameWidth && event->oldSize().width() != event->size().width()) {
        QResizeEvent keptWidth(event->size(), {event->size().width(), event->oldSize().height()});
        QTextEdit::resizeEvent(&keptWidth);
        return;
    }
    // Laying a long text out again at the new width would hold the window for as long as that
    // takes, at each step of a growing or dragged panel: it goes in again a slice at a time.
    if (!sameWidth && m_text.size() > kLongCharacters) {
        // The selection outlives the shown text it was made in.
        if (!keepHeldIfChosen() && textCursor().hasSelection()) {
            const auto [from, to] = storedSelection();
            m_held = Held{from, to};
        }
        cutShown(0);
        applyHeld();
        QTextEdit::resizeEvent(event);
        LayoutTurns::request(this);
        forgetSizes();
        return;
    }
    QTextEdit::resizeEvent(event);
}

void BubbleText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        for (QTextDocument* measure : {&m_unwrapped, &m_wrapped})
            measure->setDefaultFont(font());
        forgetSizes();
    }
    QTextEdit::changeEvent(event);
}

// The height of the unwrapped lines from display block `first` on, each wrapped at `width`
// where it is longer.
qreal BubbleText::estimatedHeight(int first, int width) const {
    naturalWidth(); // every block laid out
    qreal height = 0;
    for (QTextBlock block = m_unwrapped.findBlockByNumber(first); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            height +=
                std::max<qreal>(1, std::ceil(line.naturalTextWidth() / std::max(1, width))) * line.height();
        }
    }
    return height;
}

// The width of the longest line, unwrapped.
int BubbleText::naturalWidth() const {
    if (!m_natural)
        m_natural = int(std::ceil(m_unwrapped.size().width())) + 1;
    return *m_natural;
}

void BubbleText::forgetSizes() {
    m_natural.reset();
    m_heights.clear();
    updateGeometry();
}

} // namespace wobblefen
