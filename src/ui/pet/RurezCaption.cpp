#include "ui/pet/RurezCaption.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextLayout>

namespace wobblefen {

RurezCaption::RurezCaption(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rurezCaption"));
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    QFont captionFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    captionFont.setPointSizeF(10);
    captionFont.setWeight(QFont::Medium);
    setFont(captionFont);
    hide();
}

void RurezCaption::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_linesValid = false;
    update();
}

void RurezCaption::resizeEvent(QResizeEvent* event) {
    m_linesValid = false;
    QWidget::resizeEvent(event);
}

QStringList RurezCaption::lines() const {
    if (!m_linesValid) {
        m_lines = layoutLines(m_text);
        m_linesValid = true;
    }
    return m_lines;
}

QStringList RurezCaption::layoutLines(const QString& text) const {
    if (text.isEmpty())
        return {};
    const auto wrap = [this](const QString& candidate) {
        QStringList out;
        QTextLayout layout(candidate, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            out << candidate.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return out;
    };
    QStringList wrapped = wrap(text);
    if (wrapped.size() <= kMaxLines)
        return wrapped;
    // Too long: keep as much of both ends as still fits in two lines, the middle replaced by "…".
    qsizetype low = 0, high = text.size();
    QStringList best = wrap(QStringLiteral("…"));
    while (low < high) {
        const qsizetype keep = (low + high + 1) / 2;
        qsizetype head = (keep + 1) / 2;
        qsizetype tail = keep - head;
        // Never split a character made of two UTF-16 units.
        if (head > 0 && text.at(head - 1).isHighSurrogate())
            --head;
        if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
            --tail;
        const QString candidate = text.left(head) + u'…' + text.right(tail);
        QStringList candidateLines = wrap(candidate);
        if (candidateLines.size() <= kMaxLines) {
            best = std::move(candidateLines);
            low = keep;
        } else {
            high = keep - 1;
        }
    }
    return best;
}

void RurezCaption::paintEvent(QPaintEvent*) {
    const QStringList drawn = lines();
    if (drawn.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.85f));
    const int lineHeight = fontMetrics().lineSpacing();
    const int total = lineHeight * int(drawn.size());
    int y = (height() - total) / 2;
    for (const QString& line : drawn) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

} // namespace wobblefen
