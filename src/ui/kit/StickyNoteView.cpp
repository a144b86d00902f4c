#include "ui/kit/StickyNoteView.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/PaperShadowEffect.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace wobblefen {

namespace {

constexpr qreal kTop = 14;
constexpr qreal kSide = 16;
constexpr qreal kBottom = 20;
constexpr qreal kGap = 4;

QFont textFont() {
    return DormFonts::hand(20);
}

QFont sublineFont() {
    return DormFonts::system(12, QFont::DemiBold);
}

qreal wrappedHeight(const QFont& font, const QString& text, qreal width) {
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max<qreal>(1, width), 1e6),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return std::max(bounds.height(), metrics.height());
}

// The note's bottom-trailing corner folded away: the page colour cuts the corner off along the
// diagonal, and a faint line marks the fold. Drawn in a 26 × 26 square at the corner.
void paintPeelCorner(QPainter& painter, const QPointF& topLeft, const QColor& page) {
    const qreal s = StickyNoteView::kPeelSize;
    QPainterPath triangle;
    triangle.moveTo(topLeft + QPointF(0, s));
    triangle.lineTo(topLeft + QPointF(s, 0));
    triangle.lineTo(topLeft + QPointF(s, s));
    triangle.closeSubpath();
    painter.fillPath(triangle, page);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.18f), 1));
    painter.drawLine(topLeft + QPointF(0, s), topLeft + QPointF(s, 0));
}

} // namespace

StickyNoteView::StickyNoteView(const QString& text, std::optional<QString> subline, qreal tilt,
                               QWidget* parent)
    : QWidget(parent), m_text(text), m_subline(std::move(subline)), m_tilt(tilt) {
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_subline ? m_text + QStringLiteral(", ") + *m_subline : m_text);
    m_shadow = new PaperShadowEffect(this);
    setGraphicsEffect(m_shadow);
}

qreal StickyNoteView::textHeight(qreal noteWidth) const {
    return wrappedHeight(textFont(), m_text, noteWidth - 2 * kSide);
}

qreal StickyNoteView::sublineHeight(qreal noteWidth) const {
    return m_subline ? wrappedHeight(sublineFont(), *m_subline, noteWidth - 2 * kSide) : 0;
}

qreal StickyNoteView::noteHeight(qreal noteWidth) const {
    qreal height = kTop + textHeight(noteWidth) + kBottom;
    if (m_subline)
        height += kGap + sublineHeight(noteWidth);
    return std::ceil(height);
}

StickyNoteView::Geometry StickyNoteView::geometryFor(qreal width) const {
    const qreal radians = m_tilt * M_PI / 180;
    const qreal sine = std::abs(std::sin(radians));
    const qreal cosine = std::abs(std::cos(radians));
    // How far the tilted note reaches past its own rectangle, horizontally and vertically.
    auto margins = [&](qreal w, qreal h) {
        return QSizeF(std::ceil((h * sine + w * (1 - cosine)) / 2),
                      std::ceil((w * sine + h * (1 - cosine)) / 2));
    };
    qreal noteWidth = std::min(kMaxWidth, width);
    QSizeF room = margins(noteWidth, noteHeight(noteWidth));
    noteWidth = std::max<qreal>(2 * kSide + 1, std::min(kMaxWidth, width - 2 * room.width()));
    const qreal height = noteHeight(noteWidth);
    room = margins(noteWidth, height);
    return {{noteWidth, height}, room};
}

QSize StickyNoteView::sizeHint() const {
    const Geometry g = geometryFor(kMaxWidth + 64);
    return QSize(qCeil(g.note.width() + 2 * g.margins.width()),
                 qCeil(g.note.height() + 2 * g.margins.height()));
}

int StickyNoteView::heightForWidth(int width) const {
    const Geometry g = geometryFor(width);
    return qCeil(g.note.height() + 2 * g.margins.height());
}

StickyNoteView::Placement StickyNoteView::placement() const {
    const Geometry g = geometryFor(width());
    const QRectF note(QPointF(0, 0), g.note);
    QTransform transform;
    transform.translate(g.margins.width() + g.note.width() / 2, g.margins.height() + g.note.height() / 2);
    transform.rotate(m_tilt);
    transform.translate(-g.note.width() / 2, -g.note.height() / 2);
    return {note, transform};
}

void StickyNoteView::resizeEvent(QResizeEvent* event) {
    const Placement p = placement();
    QPainterPath shape;
    shape.addRect(p.note);
    m_shadow->setShape(p.transform.map(shape));
    QWidget::resizeEvent(event);
}

void StickyNoteView::paintEvent(QPaintEvent*) {
    const Placement p = placement();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setTransform(p.transform);
    painter.fillRect(p.note, RevizUvera::stickyYellow());

    const qreal textWidth = p.note.width() - 2 * kSide;
    const qreal textH = textHeight(p.note.width());
    painter.setFont(textFont());
    painter.setPen(RevizUvera::ink());
    painter.drawText(QRectF(kSide, kTop, textWidth, textH), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                     m_text);
    if (m_subline) {
        painter.setFont(sublineFont());
        painter.setPen(RevizUvera::inkSoft());
        painter.drawText(QRectF(kSide, kTop + textH + kGap, textWidth, sublineHeight(p.note.width())),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, *m_subline);
    }
    paintPeelCorner(painter, p.note.bottomRight() - QPointF(kPeelSize, kPeelSize),
                    ThemeEnvironment::resolve(RevizUvera::background(), this));
}

} // namespace wobblefen
