#include "ui/chat/MessageBubble.h"

#include "ui/chat/BubbleBody.h"
#include "ui/chat/BubbleText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

constexpr int kBlinkIntervalMs = 500;

QFont bubbleCaptionFont() {
    return DormFonts::system(11);
}

} // namespace

const QString& MessageBubble::typingCursor() {
    return BubbleText::typingCursor();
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
    static_cast<BubbleText*>(m_text)->onGrown = [this] { Q_EMIT grown(); };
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
        connect(m_blink, &QTimer::timeout, this, &MessageBubble::blink);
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

bool MessageBubble::showsWholeText() const {
    return static_cast<const BubbleText*>(m_text)->showsWholeText();
}

void MessageBubble::blink() {
    // Only the cursor's colour changes.
    const QColor colour =
        cursorVisible(QDateTime::currentMSecsSinceEpoch()) ? RevizUvera::ink() : QColor(Qt::transparent);
    static_cast<BubbleText*>(m_text)->setCursorColour(colour);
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
