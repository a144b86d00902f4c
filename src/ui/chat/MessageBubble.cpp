#include "ui/chat/MessageBubble.h"

#include "ui/kit/BubbleShape.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace wobblefen {

namespace {

constexpr int kBlinkIntervalMs = 500;
constexpr qreal kBorderWidth = 1.5;
constexpr qreal kBorderOpacity = 0.18;

QFont bubbleCaptionFont() {
    return DormFonts::system(11);
}

// The padded text on its fill, clipped to the bubble outline, with the border of the companion's
// bubbles.
class BubbleBody final : public QWidget {
public:
    BubbleBody(bool isUser, QWidget* parent) : QWidget(parent), m_isUser(isUser) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const BubbleShape shape(m_isUser ? BubbleTail::Trailing : BubbleTail::Leading);
        const QRectF bounds = rect();
        painter.fillPath(shape.path(bounds), m_isUser ? RevizUvera::markerBlue() : RevizUvera::paperCream());
        if (!m_isUser) {
            painter.setPen(QPen(withOpacity(RevizUvera::ink(), kBorderOpacity), kBorderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape.inset(kBorderWidth / 2).path(bounds));
        }
    }

private:
    bool m_isUser;
};

// The bubble's text: as wide as its longest line when there is room, wrapping when there is not,
// at a word boundary where one fits and anywhere inside a word too long for the line (a link, a
// token), so that none of it is cut off. It can be selected and copied exactly as stored.
//
// A streamed reply grows by a few characters many times a second and may run to hundreds of
// thousands: text added at the end is appended, so only its last paragraph is laid out again, and
// the sizes the layouts ask for are kept per width until the text changes, so a long message that
// stays as it is is never laid out again for them.
class BubbleText final : public QTextEdit {
public:
    explicit BubbleText(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::StrongFocus);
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
    }

    // Shows `text` literally, followed, when a colour is given, by the typing cursor in it.
    void showText(const QString& text, std::optional<QColor> cursorColour) {
        const bool withCursor = cursorColour.has_value();
        if (text != m_text || withCursor != m_withCursor) {
            if (withCursor == m_withCursor && appendable(text))
                append(QStringView(text).mid(m_text.size()));
            else if (text == m_text && !withCursor)
                dropCursor();
            else
                replace(text, withCursor);
            m_text = text;
            m_withCursor = withCursor;
            m_cursorColour.reset();
            forgetSizes();
        }
        if (cursorColour && cursorColour != m_cursorColour) {
            // The cursor is a second run after the text; a hidden one keeps its place.
            QTextCursor run(document());
            run.setPosition(int(textEnd()));
            run.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(*cursorColour);
            run.mergeCharFormat(format);
            m_cursorColour = cursorColour;
        }
    }

    QSize sizeHint() const override {
        const int natural = naturalWidth();
        return {natural, heightForWidth(natural)};
    }
    QSize minimumSizeHint() const override {
        return {std::min(sizeHint().width(), 40), fontMetrics().height()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (const auto known = m_heights.constFind(width); known != m_heights.cend())
            return *known;
        qreal height = 0;
        if (width >= naturalWidth()) {
            // Nothing wraps: the lines are the unwrapped ones.
            height = m_unwrapped.size().height();
        } else if (document()->pageSize().width() == width) {
            // The shown text is laid out at this width already, and kept so as it grows.
            height = document()->size().height();
        } else {
            if (m_wrappedStale) {
                m_wrapped.setPlainText(shown());
                m_wrappedStale = false;
            }
            m_wrapped.setTextWidth(width);
            height = m_wrapped.size().height();
        }
        // Dragging the panel's edge asks for many widths; keep those of the last few.
        if (m_heights.size() >= kKeptWidths)
            m_heights.clear();
        const int result = std::max(int(std::ceil(height)), fontMetrics().height());
        m_heights.insert(width, result);
        return result;
    }

protected:
    // A bubble taken over by a new transcript is resized afresh to the width it was laid out at:
    // only the height may have changed.
    void resizeEvent(QResizeEvent* event) override {
        if (document()->pageSize().width() == viewport()->width() &&
            event->oldSize().width() != event->size().width()) {
            QResizeEvent sameWidth(event->size(), {event->size().width(), event->oldSize().height()});
            QTextEdit::resizeEvent(&sameWidth);
            return;
        }
        QTextEdit::resizeEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) {
            for (QTextDocument* measure : {&m_unwrapped, &m_wrapped})
                measure->setDefaultFont(font());
            forgetSizes();
        }
        QTextEdit::changeEvent(event);
    }

private:
    static constexpr int kKeptWidths = 8;

    QString shown() const { return m_withCursor ? m_text + MessageBubble::typingCursor() : m_text; }
    // Where the text ends and the cursor run begins, as a position in the documents.
    qsizetype textEnd() const {
        return document()->characterCount() - 1 - (m_withCursor ? MessageBubble::typingCursor().size() : 0);
    }

    // Whether `text` only adds to the end of the text shown. Not when it adds the line feed of a
    // CR LF pair, which the documents hold as one paragraph break, nor to an empty text, whose
    // insertion point would take the cursor run's format.
    bool appendable(const QString& text) const {
        return !m_text.isEmpty() && text.size() > m_text.size() && text.startsWith(m_text) &&
               !(m_text.endsWith(u'\r') && text.at(m_text.size()) == u'\n');
    }

    void append(QStringView added) {
        const QString more = added.toString();
        const int at = int(textEnd());
        QTextCursor shownCursor(document());
        shownCursor.setPosition(at);
        shownCursor.insertText(more, QTextCharFormat());
        QTextCursor unwrapped(&m_unwrapped);
        unwrapped.setPosition(at);
        unwrapped.insertText(more);
        m_wrappedStale = true;
    }

    // The streamed reply, once stored, keeps its laid-out text and loses only the cursor.
    void dropCursor() {
        const int at = int(textEnd());
        for (QTextDocument* shown : {document(), &m_unwrapped}) {
            QTextCursor run(shown);
            run.setPosition(at);
            run.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            run.removeSelectedText();
        }
        m_wrappedStale = true;
    }

    void replace(const QString& text, bool withCursor) {
        const QString whole = withCursor ? text + MessageBubble::typingCursor() : text;
        document()->setPlainText(whole);
        m_unwrapped.setPlainText(whole);
        m_wrappedStale = true;
    }

    // The width of the longest line, unwrapped.
    int naturalWidth() const {
        if (!m_natural)
            m_natural = int(std::ceil(m_unwrapped.size().width())) + 1;
        return *m_natural;
    }

    void forgetSizes() {
        m_natural.reset();
        m_heights.clear();
        updateGeometry();
    }

    QString m_text;
    bool m_withCursor = false;
    std::optional<QColor> m_cursorColour;
    // The shown text unwrapped, kept in step with it, for its natural width and its height where
    // nothing wraps.
    mutable QTextDocument m_unwrapped;
    // The shown text at a width asked before the text is shown that wide; filled again only when
    // such a width is asked after a change.
    mutable QTextDocument m_wrapped;
    mutable bool m_wrappedStale = true;
    mutable std::optional<int> m_natural;
    mutable QHash<int, int> m_heights;
};

} // namespace

const QString& MessageBubble::typingCursor() {
    static const QString cursor = QStringLiteral(" \u258C");
    return cursor;
}

bool MessageBubble::cursorVisible(qint64 msecsSinceEpoch) {
    // 0.55, not a half: the cursor is on slightly longer than off.
    return (msecsSinceEpoch % 1000) < 550;
}

MessageBubble::MessageBubble(const ChatMessage& message, bool isStreaming, QWidget* parent)
    : QWidget(parent), m_message(message), m_isStreaming(isStreaming) {
    const bool user = isUser();
    setObjectName(isStreaming ? QStringLiteral("streamingBubble") : QStringLiteral("messageBubble"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (user)
        row->addSpacerItem(
            new QSpacerItem(kFarSideMinimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;

    m_bubble = new BubbleBody(user, this);
    m_bubble->setObjectName(QStringLiteral("bubble"));
    // The companion's paper stays light in a dark window.
    if (!user)
        ThemeEnvironment::setAppearance(m_bubble, Appearance::Light);
    auto* padding = new QVBoxLayout(m_bubble);
    padding->setContentsMargins(12, 8, 12, 8);
    m_text = new BubbleText(m_bubble);
    m_text->setObjectName(QStringLiteral("bubbleText"));
    QPalette textPalette = m_text->palette();
    const QColor textColour = user ? QColor(Qt::white) : RevizUvera::ink();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        textPalette.setColor(group, QPalette::WindowText, textColour);
        textPalette.setColor(group, QPalette::Text, textColour);
    }
    m_text->setPalette(textPalette);
    padding->addWidget(m_text);
    column->addWidget(m_bubble, 0, side);

    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("bubbleCaption"));
    auto* caption = new QHBoxLayout(m_caption);
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(4);
    m_camera =
        new SymbolView(QStringLiteral("camera.fill"), RevizUvera::annotationOnBackground(), 10, m_caption);
    caption->addWidget(m_camera);
    m_time = new KitLabel(QString(), RevizUvera::annotationOnBackground(), bubbleCaptionFont(), m_caption);
    caption->addWidget(m_time);
    column->addWidget(m_caption, 0, side);
    row->addLayout(column);

    if (!user)
        row->addSpacerItem(
            new QSpacerItem(kFarSideMinimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    setAccessibleName(user ? QStringLiteral("You said") : QStringLiteral("Your wobbler said"));

    if (isStreaming) {
        m_blink = new QTimer(this);
        m_blink->setInterval(kBlinkIntervalMs);
        connect(m_blink, &QTimer::timeout, this, &MessageBubble::updateText);
    }
    setMessage(message);
}

void MessageBubble::settle(const ChatMessage& message) {
    m_isStreaming = false;
    delete m_blink;
    m_blink = nullptr;
    setObjectName(QStringLiteral("messageBubble"));
    setMessage(message);
}

void MessageBubble::setMessage(const ChatMessage& message) {
    m_message = message;
    m_camera->setVisible(message.hadImage);
    m_time->setText(QLocale().toString(message.timestamp.toLocalTime().time(), QLocale::ShortFormat));
    updateText();
}

bool MessageBubble::event(QEvent* event) {
    // The cursor blinks only while it can be seen and motion is not reduced.
    if (m_blink && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                    ThemeEnvironment::isRestyleEvent(event))) {
        const bool blink = isVisible() && !ThemeEnvironment::reduceMotion(this);
        if (blink && !m_blink->isActive())
            m_blink->start();
        else if (!blink)
            m_blink->stop();
        if (event->type() != QEvent::Hide)
            updateText();
    }
    return QWidget::event(event);
}

void MessageBubble::updateText() {
    auto* text = static_cast<BubbleText*>(m_text);
    if (!m_isStreaming) {
        text->showText(m_message.text, std::nullopt);
        return;
    }
    const bool visible =
        ThemeEnvironment::reduceMotion(this) || cursorVisible(QDateTime::currentMSecsSinceEpoch());
    text->showText(m_message.text, visible ? RevizUvera::ink() : QColor(Qt::transparent));
}

} // namespace wobblefen
