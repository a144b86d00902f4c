#include "ui/memory/ReferenceItemRow.h"

#include "core/DisplayDates.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/memory/MemorySheetStyle.h"
#include "ui/memory/ReferenceDetailsLine.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

ReferenceItemRow::ReferenceItemRow(Variant variant, const ReferenceItem& item, QWidget* parent)
    : QWidget(parent), m_itemID(item.id) {
    setObjectName(QStringLiteral("referenceItemRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    row->setSpacing(kSpacing);

    auto* column = new QVBoxLayout;
    column->setSpacing(variant == Variant::review ? 2 : 4);
    m_lines << text(item.title, RevizUvera::onBackground(), callout(true), this);
    m_lines << text(item.summary, RevizUvera::onBackground(), callout(), this);
    if (!item.details.empty())
        m_lines << dimmed(referenceDetailsLine(item.details), small(), this);
    m_lines << dimmed(footer(variant, item), smallest(), this);
    for (KitLabel* line : m_lines)
        column->addWidget(line);
    row->addLayout(column, 1);

    const bool review = variant == Variant::review;
    m_remove = destructiveButton(
        review ? QStringLiteral("Forget") : QStringLiteral("Delete"),
        review ? QStringLiteral("forgetItemButton") : QStringLiteral("deleteItemButton"), this);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    connect(m_remove, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(m_itemID); });
}

QStringList ReferenceItemRow::lines() const {
    QStringList texts;
    for (const KitLabel* line : m_lines)
        texts << line->text();
    return texts;
}

QString ReferenceItemRow::footer(Variant variant, const ReferenceItem& item) {
    const QString updated = DisplayDates::abbreviatedDate(item.updatedAt);
    if (variant == Variant::review)
        return QStringLiteral("updated ") + updated;
    return QStringLiteral("source: ") + item.source + QStringLiteral(" \u00B7 updated ") + updated;
}

} // namespace wobblefen
