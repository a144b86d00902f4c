#pragma once

#include "memory/PeriodSummary.h"

#include <QString>
#include <QStringList>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace wobblefen {

// What the two period summary sheets share.
namespace PeriodSheetParts {

// A heading in the subheadline size, bold, over one "• " line per entry in the small size; none
// for no entries.
QWidget* bulletBlock(const QString& heading, const QStringList& entries, const QString& objectName,
                     QWidget* parent);

// A scroll area without frame or background, showing the returned column.
QScrollArea* scrollingColumn(const QString& objectName, QWidget* parent, QVBoxLayout** column, int spacing);

} // namespace PeriodSheetParts

} // namespace wobblefen
