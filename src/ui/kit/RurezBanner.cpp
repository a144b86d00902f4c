#include "ui/kit/RurezBanner.h"

#include "ui/kit/ClampedText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace wobblefen {

namespace {

constexpr int kBannerSymbolSize = 14;

QFont messageFont() {
    return DormFonts::system(12);
}

class ActionButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    bool event(QEvent* event) override {
        if (ThemeEnvironment::isRestyleEvent(event)) {
            const QColor colour = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
            QPalette pal = palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                pal.setColor(group, QPalette::ButtonText, colour);
            setPalette(pal);
        }
        return QToolButton::event(event);
    }
};

} // namespace

QToolButton* RurezBanner::actionButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new ActionButton(parent);
    button->setText(text);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(DormFonts::system(12));
    return button;
}

DynamicColor RurezBanner::color(Role role) {
    switch (role) {
    case Role::Info:
        // The secondary text colour: a neutral grey-brown tint.
        return RevizUvera::onBackgroundSoft();
    case Role::Warning:
        return RevizUvera::warning();
    case Role::Error:
        return RevizUvera::error();
    }
    return RevizUvera::onBackgroundSoft();
}

QString RurezBanner::symbolName(Role role) {
    return role == Role::Info ? QStringLiteral("info.circle.fill")
                              : QStringLiteral("exclamationmark.triangle.fill");
}

qreal RurezBanner::tintOpacity(Role role) {
    return role == Role::Info ? 0.10 : 0.12;
}

RurezBanner::RurezBanner(Role role, const QString& message, QWidget* actions, QWidget* parent, int maxLines)
    : QWidget(parent), m_role(role), m_message(message), m_actions(actions) {
    // Spacing is added by hand: a layout puts none next to a spacer, and the gap before the
    // flexible space and before the actions is part of the row.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(0);
    m_symbolSlot = new QWidget(this);
    m_symbolSlot->setFixedSize(kBannerSymbolSize, kBannerSymbolSize);
    m_symbolSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_symbolSlot, 0, Qt::AlignTop);
    row->addSpacing(8);
    m_text = new ClampedText(message, messageFont(), RevizUvera::onBackground(), maxLines, this);
    // The message takes all the width there is, so it wraps only where it must.
    row->addWidget(m_text, 1);
    row->addSpacing(8);
    // At least 4 pixels of flexible space always follow the message.
    row->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    if (m_actions) {
        row->addSpacing(8);
        row->addWidget(m_actions, 0, Qt::AlignTop);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(message);
}

QRect RurezBanner::symbolRect() const {
    const QRect slot = m_symbolSlot->geometry();
    // Centred on the first line of the message.
    const int lineHeight = qCeil(QFontMetricsF(messageFont()).height());
    const int top = m_text->geometry().top() + (lineHeight - kBannerSymbolSize) / 2;
    return QRect(slot.left(), top, kBannerSymbolSize, kBannerSymbolSize);
}

void RurezBanner::paintEvent(QPaintEvent*) {
    const QColor colour = ThemeEnvironment::resolve(color(m_role), this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), RevizUvera::bannerRadius, RevizUvera::bannerRadius);
    painter.fillPath(clip, withOpacity(colour, tintOpacity(m_role)));
    const QPixmap symbol = SymbolIcons::tinted(
        symbolName(m_role), QSize(kBannerSymbolSize, kBannerSymbolSize), colour, devicePixelRatioF());
    if (!symbol.isNull())
        painter.drawPixmap(symbolRect().topLeft(), symbol);
}

} // namespace wobblefen
