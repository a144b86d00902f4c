#include "ui/chat/ChatTextEditor.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace wobblefen {

ChatTextEditor::ChatTextEditor(QWidget* parent) : PasteGuarded(parent) {
    setObjectName(QStringLiteral("chatTextEditor"));
    setFont(QApplication::font());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    document()->setDocumentMargin(0);
    setViewportMargins(0, kTextInset, 0, kTextInset);
    // No background of its own: the field's paper shows through. Ink text, marker-blue caret,
    // highlighter selection.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette pal = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::transparent);
        pal.setColor(group, QPalette::Text, RevizUvera::ink());
        pal.setColor(group, QPalette::Highlight, withOpacity(RevizUvera::highlighter(), 0.55));
        pal.setColor(group, QPalette::HighlightedText, RevizUvera::ink());
    }
    setPalette(pal);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatTextEditor::reportHeight);

    // The text view's own caret takes the text colour; this one is marker blue.
    setCursorWidth(0);
    m_caretBlink = new QTimer(this);
    m_caretBlink->setInterval(std::max(QApplication::cursorFlashTime() / 2, 250));
    connect(m_caretBlink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        // Only the caret changes: the text around it stays as it is on screen.
        viewport()->update(caretRect().adjusted(-1, -1, 1, 1));
    });
    // A moved caret shows at once.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        m_caretOn = true;
        if (m_caretBlink->isActive())
            m_caretBlink->start();
        viewport()->update();
    });
}

qreal ChatTextEditor::fittedHeight(qreal textHeight) {
    return std::clamp(textHeight + 2 * kTextInset, kMinHeight, kMaxHeight);
}

void ChatTextEditor::reportHeight() {
    if (!onContentHeightChange)
        return;
    // Past the tallest the field grows it scrolls: measuring further would lay out the whole text,
    // on every key.
    const qreal enough = kMaxHeight - 2 * kTextInset;
    qreal used = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && used <= enough; block = block.next())
        used += blockBoundingRect(block).height();
    onContentHeightChange(fittedHeight(used));
}

void ChatTextEditor::syncText(const QString& text) {
    if (toPlainText() == text)
        return;
    // A long text comes back after a send that failed.
    putText(text, 0, document()->characterCount() - 1, [&] { setPlainText(text); });
    reportHeight();
}

void ChatTextEditor::setFocusTrigger(qint64 trigger) {
    if (trigger == m_lastFocusTrigger)
        return;
    m_lastFocusTrigger = trigger;
    // By the next turn the field is in its window.
    QTimer::singleShot(0, this, [self = QPointer<ChatTextEditor>(this)] {
        if (self && self->window()->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void ChatTextEditor::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        if (onSend)
            onSend();
        event->accept();
        return;
    }
    if (returnKey) {
        // Shift or Alt: a line break, whatever else is held.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatTextEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    m_caretOn = true;
    m_caretBlink->start();
    if (onFocusChange)
        onFocusChange(true);
}

void ChatTextEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    m_caretBlink->stop();
    m_caretOn = false;
    viewport()->update();
    if (onFocusChange)
        onFocusChange(false);
}

void ChatTextEditor::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!hasFocus() || !m_caretOn)
        return;
    QPainter(viewport()).fillRect(caretRect(), RevizUvera::markerBlue());
}

QRect ChatTextEditor::caretRect() const {
    const QRect cursor = cursorRect();
    return QRect(cursor.left(), cursor.top(), 2, cursor.height());
}

void ChatTextEditor::resizeEvent(QResizeEvent* event) {
    PasteGuarded::resizeEvent(event);
    // The text re-wraps at the new width.
    reportHeight();
}

} // namespace wobblefen
