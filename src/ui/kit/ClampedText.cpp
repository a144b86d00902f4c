#include "ui/kit/ClampedText.h"

#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace wobblefen {

namespace {

// Line breaks in the text are hard breaks.
QString layoutText(const QString& text) {
    QString result = text;
    result.replace(u'\n', QChar::LineSeparator);
    return result;
}

} // namespace

ClampedText::ClampedText(const QString& text, const QFont& font, const DynamicColor& color, int maxLines,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color), m_maxLines(std::max(1, maxLines)) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

qreal ClampedText::lineHeight() const {
    return QFontMetricsF(font()).height();
}

int ClampedText::lineCount(qreal width) const {
    if (const auto known = m_lineCounts.constFind(width); known != m_lineCounts.cend())
        return *known;
    QTextLayout layout(layoutText(m_text), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        ++count;
    }
    layout.endLayout();
    // Only the widths of the last resizes are worth keeping.
    if (m_lineCounts.size() > 64)
        m_lineCounts.clear();
    m_lineCounts.insert(width, std::max(1, count));
    return std::max(1, count);
}

void ClampedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        m_lineCounts.clear();
    QWidget::changeEvent(event);
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& line : m_text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // A long text would otherwise ask for a window as wide as the text on one line.
    const int width = std::min(qCeil(widest) + 1, qCeil(metrics.averageCharWidth() * kPreferredColumns));
    return QSize(width, heightForWidth(width));
}

QSize ClampedText::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(qCeil(metrics.horizontalAdvance(QStringLiteral("MMMM"))), qCeil(lineHeight()));
}

int ClampedText::heightForWidth(int width) const {
    return qCeil(std::min(lineCount(width), m_maxLines) * lineHeight());
}

void ClampedText::paintEvent(QPaintEvent*) {
    const QString text = layoutText(m_text);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y));
        y += lineHeight();
        lines.append(line);
    }
    layout.endLayout();

    QPainter painter(this);
    painter.setPen(ThemeEnvironment::resolve(m_color, this));
    painter.setFont(font());
    const int shown = std::min<int>(int(lines.size()), m_maxLines);
    for (int i = 0; i < shown; ++i) {
        const QTextLine& line = lines[i];
        const bool cut = i == shown - 1 && lines.size() > m_maxLines;
        if (!cut) {
            line.draw(&painter, QPointF(0, 0));
            continue;
        }
        QString rest = text.mid(line.textStart());
        rest.replace(QChar::LineSeparator, u' ');
        const QString elided = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width());
        painter.drawText(QRectF(0, line.y(), width(), lineHeight()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, elided);
    }
}

} // namespace wobblefen
