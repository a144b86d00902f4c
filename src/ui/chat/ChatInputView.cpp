#include "ui/chat/ChatInputView.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace wobblefen {

namespace {

constexpr int kFieldPadding = 7;
constexpr int kStopSymbolSize = 20;

// The paper behind the editor and its border: the highlighter, 2 pixels wide, while the editor has
// focus, else a fine ink line.
class InputField final : public QWidget {
public:
    using QWidget::QWidget;
    bool focused = false;
    // Text dragged over the field's padding and the signs drawn over it goes into the editor.
    ChatTextEditor* editor = nullptr;

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            if (editor) {
                editor->takeDragOver(this, event);
                return true;
            }
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        QPainterPath shape;
        shape.addRoundedRect(bounds, RevizUvera::fieldRadius, RevizUvera::fieldRadius);
        painter.fillPath(shape, RevizUvera::paperCream());
        const qreal width = focused ? 2 : 1;
        const QColor colour = focused ? RevizUvera::highlighter() : withOpacity(RevizUvera::ink(), 0.18);
        const qreal half = width / 2;
        QPainterPath border;
        border.addRoundedRect(bounds.adjusted(half, half, -half, -half), RevizUvera::fieldRadius - half,
                              RevizUvera::fieldRadius - half);
        painter.strokePath(border, QPen(colour, width));
    }
};

// The stop symbol, tinted for the window's appearance.
class StopButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor colour = ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this);
        const QPixmap symbol =
            SymbolIcons::tinted(QStringLiteral("stop.circle.fill"), {kStopSymbolSize, kStopSymbolSize},
                                colour, devicePixelRatioF());
        QPainter painter(this);
        if (isDown())
            painter.setOpacity(0.6);
        const QSizeF drawn = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), symbol);
    }
    QSize sizeHint() const override { return {kStopSymbolSize + 4, kStopSymbolSize + 4}; }
};

QLabel* overlayLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new KitLabel(text, withOpacity(RevizUvera::inkSoft(), 0.6), font, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

ChatInputView::ChatInputView(VovCoordinator& coordinator, qint64 focusTrigger, QWidget* parent)
    : QWidget(parent), m_chat(&coordinator.chat()) {
    setObjectName(QStringLiteral("chatInputView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 12, 10);
    row->setSpacing(8);

    auto* field = new InputField(this);
    m_field = field;
    m_field->setObjectName(QStringLiteral("chatInputField"));
    // Paper and ink stay as they are in a dark panel.
    ThemeEnvironment::setAppearance(m_field, Appearance::Light);
    auto* padding = new QVBoxLayout(m_field);
    padding->setContentsMargins(kFieldPadding, kFieldPadding, kFieldPadding, kFieldPadding);
    m_editor = new ChatTextEditor(m_field);
    field->editor = m_editor;
    field->setAcceptDrops(true);
    m_editor->setFixedHeight(int(std::lround(m_contentHeight)));
    padding->addWidget(m_editor);
    row->addWidget(m_field, 1, Qt::AlignVCenter);

    m_placeholder = overlayLabel(QStringLiteral("Say something\u2026"), QApplication::font(), m_field);
    m_placeholder->setObjectName(QStringLiteral("chatInputPlaceholder"));
    m_placeholder->move(kFieldPadding + 5, kFieldPadding + ChatTextEditor::kTextInset);
    m_placeholder->adjustSize();
    m_returnHint = overlayLabel(QStringLiteral("\u23CE"), DormFonts::system(11), m_field);
    m_returnHint->setObjectName(QStringLiteral("chatReturnHint"));
    m_returnHint->adjustSize();
    m_field->installEventFilter(this);

    auto* stop = new StopButton(this);
    m_stop = stop;
    stop->setObjectName(QStringLiteral("chatStopButton"));
    stop->setAutoRaise(true);
    stop->setCursor(Qt::PointingHandCursor);
    stop->setToolTip(QStringLiteral("Stop generating"));
    stop->setAccessibleName(QStringLiteral("Stop generating"));
    connect(stop, &QToolButton::clicked, this, [this] {
        if (m_chat)
            m_chat->cancelStreaming();
    });
    row->addWidget(stop, 0, Qt::AlignVCenter);

    m_editor->onSend = [this] { send(); };
    m_editor->onFocusChange = [this](bool focus) { setHasFocus(focus); };
    m_editor->onContentHeightChange = [this](qreal height) { setContentHeight(height); };
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { setInput(m_editor->toPlainText()); });
    connect(m_chat, &ChatService::isStreamingChanged, this, &ChatInputView::updateStreaming);
    connect(m_chat, &ChatService::requestNotStored, this, &ChatInputView::takeBack);
    updateStreaming();
    m_editor->setFocusTrigger(focusTrigger);
}

void ChatInputView::setFocusTrigger(qint64 trigger) {
    m_editor->setFocusTrigger(trigger);
}

void ChatInputView::send() {
    if (!m_chat || m_chat->isStreaming())
        return;
    const QString message = m_input.trimmed();
    if (message.isEmpty())
        return;
    setInput(QString());
    m_sent = message;
    m_chat->submit(message, false);
}

void ChatInputView::takeBack(const QString& text) {
    // Only what this field sent comes back here (not the look-at-screen question), and only once.
    if (m_sent.isEmpty() || text != m_sent)
        return;
    m_sent.clear();
    // Anything typed since stays, after the text that comes back.
    const QString restored = m_input.isEmpty() ? text : text + u'\n' + m_input;
    setInput(restored);
    m_editor->moveCursor(QTextCursor::End);
}

void ChatInputView::setInput(const QString& text) {
    m_input = text;
    m_editor->syncText(text);
    // Only an empty field shows the placeholder; blanks hide it.
    m_placeholder->setVisible(text.isEmpty());
}

bool ChatInputView::heightChangeMatters(qreal present, qreal reported) {
    return std::abs(reported - present) > 0.5;
}

void ChatInputView::setContentHeight(qreal height) {
    if (!heightChangeMatters(m_contentHeight, height))
        return;
    m_contentHeight = height;
    m_editor->setFixedHeight(int(std::lround(height)));
}

void ChatInputView::setHasFocus(bool focus) {
    m_hasFocus = focus;
    static_cast<InputField*>(m_field)->focused = focus;
    m_field->update();
}

void ChatInputView::updateStreaming() {
    const bool streaming = m_chat && m_chat->isStreaming();
    m_stop->setVisible(streaming);
    m_returnHint->setVisible(!streaming);
}

bool ChatInputView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::Resize) {
        m_returnHint->move(m_field->width() - 10 - m_returnHint->width(),
                           m_field->height() - 8 - m_returnHint->height());
        m_returnHint->raise();
        m_placeholder->raise();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace wobblefen
