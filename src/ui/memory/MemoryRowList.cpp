#include "ui/memory/MemoryRowList.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memory/MemorySheetStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

constexpr int kInset = 12;

class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::hairline(), this));
    }
};

// Takes a widget out of the list now and deletes it later: it may be inside its own click.
void retire(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

MemoryRowList::MemoryRowList(Style style, QString emptyText, QWidget* parent)
    : QWidget(parent), m_style(style), m_emptyText(std::move(emptyText)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("memoryRowList"));
    m_layout->setSpacing(0);
    const int inset = style == Style::inset ? kInset : 0;
    m_layout->setContentsMargins(inset, inset / 2, inset, inset / 2);
    setRows({});
}

void MemoryRowList::setRows(const QList<QWidget*>& rows) {
    for (QWidget* part : std::exchange(m_parts, {}))
        retire(part);
    m_rows = rows;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* line = new Hairline(this);
            m_layout->addWidget(line);
            line->show();
            m_parts << line;
        }
        rows[i]->setParent(this);
        m_layout->addWidget(rows[i]);
        rows[i]->show();
        m_parts << rows[i];
    }
    if (rows.isEmpty()) {
        KitLabel* empty = MemorySheetStyle::dimmed(m_emptyText, MemorySheetStyle::callout(), this);
        empty->setObjectName(QStringLiteral("emptyListText"));
        empty->setContentsMargins(0, MemorySheetStyle::kRowPadding, 0, MemorySheetStyle::kRowPadding);
        m_layout->addWidget(empty);
        empty->show();
        m_parts << empty;
    }
}

void MemoryRowList::paintEvent(QPaintEvent*) {
    if (m_style != Style::inset)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), RevizUvera::cardRadius, RevizUvera::cardRadius);
    painter.fillPath(card, ThemeEnvironment::resolve(RevizUvera::surface(), this));
}

} // namespace wobblefen
