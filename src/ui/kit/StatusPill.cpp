#include "ui/kit/StatusPill.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

namespace wobblefen {

namespace {

constexpr qreal kPadX = 8;
constexpr qreal kPadY = 3;

QFont pillFont() {
    QFont font = DormFonts::stamp(10, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

} // namespace

StatusPill::StatusPill(const QString& text, const DynamicColor& color, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color) {
    setFont(pillFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Status: ") + text);
}

QSize StatusPill::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(qCeil(metrics.horizontalAdvance(displayText()) + 2 * kPadX),
                 qCeil(metrics.height() + 2 * kPadY));
}

void StatusPill::paintEvent(QPaintEvent*) {
    const QColor colour = ThemeEnvironment::resolve(m_color, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(rect());
    const qreal radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colour, kFillOpacity));
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, displayText());
}

} // namespace wobblefen
