#include "ui/memory/PeriodReviewView.h"

#include "core/DisplayDates.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/memory/MemorySheetStyle.h"
#include "ui/memory/PeriodSheetParts.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

namespace {
constexpr int kReviewSpacing = 10;
}

PeriodReviewView::PeriodReviewView(PeriodSummary period, QWidget* parent)
    : QDialog(parent), m_period(std::move(period)) {
    setObjectName(QStringLiteral("periodReviewView"));
    prepareSheet(this, kMinimumSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    QVBoxLayout* column = nullptr;
    stack->addWidget(
        PeriodSheetParts::scrollingColumn(QStringLiteral("periodScrollArea"), this, &column, kReviewSpacing));
    QWidget* content = column->parentWidget();

    KitLabel* heading = text(title(m_period), RevizUvera::onBackground(), headline(), content);
    heading->setObjectName(QStringLiteral("periodTitle"));
    column->addWidget(heading);
    KitLabel* summary = text(m_period.summary, RevizUvera::onBackground(), callout(), content);
    summary->setObjectName(QStringLiteral("periodSummary"));
    column->addWidget(summary);
    if (QWidget* block =
            PeriodSheetParts::bulletBlock(QStringLiteral("Highlights"), m_period.chronologicalHighlights,
                                          QStringLiteral("highlightsBlock"), content))
        column->addWidget(block);
    if (QWidget* block =
            PeriodSheetParts::bulletBlock(QStringLiteral("Still open"), m_period.unresolvedIntent,
                                          QStringLiteral("unresolvedBlock"), content))
        column->addWidget(block);
    column->addStretch();
}

QString PeriodReviewView::title(const PeriodSummary& period) {
    const QString start = DisplayDates::abbreviatedDate(period.startDate);
    return period.periodType == PeriodType::week ? QStringLiteral("Week of ") + start : start;
}

} // namespace wobblefen
