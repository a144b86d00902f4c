#include "ui/memory/KeyedRowColumn.h"

#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

namespace {

constexpr int kInset = 12;
constexpr int kHairline = 1;
constexpr qsizetype kBatchRows = 8;

} // namespace

void retireRow(QWidget* row) {
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
}

KeyedRowColumn::KeyedRowColumn(Style style, QWidget* parent)
    : QWidget(parent), m_style(style), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("rowColumn"));
    // The gap between two rows is where the hairline is drawn.
    m_layout->setSpacing(kHairline);
    const int inset = style == Style::inset ? kInset : 0;
    m_layout->setContentsMargins(inset, inset / 3, inset, inset / 3);
}

void KeyedRowColumn::setRows(const QList<QWidget*>& rows) {
    if (rows == m_rows)
        return;
    const QSet<QWidget*> next(rows.begin(), rows.end());
    for (QWidget* row : std::as_const(m_rows))
        if (!next.contains(row))
            retireRow(row);
    // Many rows made at once are shown together: a row shown in a visible column is polished and
    // laid out on its own.
    const qsizetype added =
        std::count_if(rows.begin(), rows.end(), [this](QWidget* row) { return !m_rows.contains(row); });
    const bool batch = added >= kBatchRows && isVisible();
    if (batch)
        hide();
    // Rebuild the layout's order only; the widgets stay.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    for (QWidget* row : rows) {
        if (row->parentWidget() != this)
            row->setParent(this);
        m_layout->addWidget(row);
        row->show();
    }
    m_rows = rows;
    if (batch)
        show();
    update();
}

void KeyedRowColumn::paintEvent(QPaintEvent*) {
    if (m_rows.isEmpty())
        return;
    QPainter painter(this);
    if (m_style == Style::inset) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), RevizUvera::cardRadius, RevizUvera::cardRadius);
        painter.fillPath(card, ThemeEnvironment::resolve(RevizUvera::surface(), this));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    const QColor line = ThemeEnvironment::resolve(RevizUvera::hairline(), this);
    const QMargins margins = m_layout->contentsMargins();
    for (qsizetype i = 1; i < m_rows.size(); ++i) {
        const int y = m_rows[i]->geometry().top() - kHairline;
        painter.fillRect(QRect(margins.left(), y, width() - margins.left() - margins.right(), kHairline),
                         line);
    }
}

} // namespace wobblefen
