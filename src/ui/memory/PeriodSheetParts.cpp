#include "ui/memory/PeriodSheetParts.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/memory/MemorySheetStyle.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace wobblefen::PeriodSheetParts {

using namespace MemorySheetStyle;

QWidget* bulletBlock(const QString& heading, const QStringList& entries, const QString& objectName,
                     QWidget* parent) {
    if (entries.isEmpty())
        return nullptr;
    auto* block = new QWidget(parent);
    block->setObjectName(objectName);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(text(heading, RevizUvera::onBackground(), subheadline(true), block));
    for (const QString& entry : entries)
        column->addWidget(
            text(QStringLiteral("\u2022 ") + entry, RevizUvera::onBackground(), small(), block));
    return block;
}

QScrollArea* scrollingColumn(const QString& objectName, QWidget* parent, QVBoxLayout** column, int spacing) {
    QScrollArea* scroll = scrollArea(objectName, parent);
    auto* content = new QWidget(scroll);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(spacing);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace wobblefen::PeriodSheetParts
