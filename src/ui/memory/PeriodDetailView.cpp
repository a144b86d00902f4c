#include "ui/memory/PeriodDetailView.h"

#include "core/DisplayDates.h"
#include "librarian/MemoryRetrievalService.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/memory/MemoryRowList.h"
#include "ui/memory/MemorySheetCoordinator.h"
#include "ui/memory/MemorySheetStyle.h"
#include "ui/memory/PeriodSheetParts.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

namespace {

QWidget* observationRow(const DatedObservation& observation, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("observationRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    column->setSpacing(4);
    column->addWidget(text(observation.summary, RevizUvera::onBackground(), callout(), row));
    column->addWidget(dimmed(PeriodDetailView::observationLine(observation), smallest(), row));
    return row;
}

QWidget* daysBlock(const QList<PeriodSummary>& days, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("daysBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    column->addWidget(
        text(QStringLiteral("Days in this week"), RevizUvera::onBackground(), subheadline(true), block));
    for (const PeriodSummary& day : days) {
        auto* dayColumn = new QVBoxLayout;
        dayColumn->setSpacing(2);
        dayColumn->addWidget(text(DisplayDates::abbreviatedDate(day.startDate), RevizUvera::onBackground(),
                                  small(true), block));
        dayColumn->addWidget(dimmed(day.summary, small(), block));
        column->addLayout(dayColumn);
    }
    return block;
}

} // namespace

PeriodDetailView::PeriodDetailView(MemorySheetCoordinator& coordinator, PeriodSummary period, QWidget* parent)
    : QDialog(parent), m_coordinator(&coordinator), m_period(std::move(period)) {
    setObjectName(QStringLiteral("periodDetailView"));
    prepareSheet(this, kMinimumSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(kSpacing);
    auto* bar = new QHBoxLayout;
    KitLabel* title = text(heading(m_period), RevizUvera::onBackground(), headline(), this);
    title->setObjectName(QStringLiteral("periodHeading"));
    bar->addWidget(title, 1);
    bar->addWidget(new RurezCloseButton(this), 0, Qt::AlignTop);
    stack->addLayout(bar);

    stack->addWidget(
        PeriodSheetParts::scrollingColumn(QStringLiteral("periodScrollArea"), this, &m_column, kSpacing), 1);
    QWidget* content = m_column->parentWidget();
    KitLabel* summary = text(m_period.summary, RevizUvera::onBackground(), callout(), content);
    summary->setObjectName(QStringLiteral("periodSummary"));
    m_column->addWidget(summary);
    if (QWidget* block =
            PeriodSheetParts::bulletBlock(QStringLiteral("Highlights"), m_period.chronologicalHighlights,
                                          QStringLiteral("highlightsBlock"), content))
        m_column->addWidget(block);
    if (QWidget* block =
            PeriodSheetParts::bulletBlock(QStringLiteral("Unresolved"), m_period.unresolvedIntent,
                                          QStringLiteral("unresolvedBlock"), content))
        m_column->addWidget(block);
    auto* progress = new QWidget(content);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    progressLayout->addWidget(progressIndicator(progress), 0, Qt::AlignLeft);
    m_progress = progress;
    m_column->addWidget(m_progress);
    m_column->addStretch();
}

QString PeriodDetailView::heading(const PeriodSummary& period) {
    return (period.periodType == PeriodType::week ? QStringLiteral("Week") : QStringLiteral("Day")) +
           QStringLiteral(": ") + DisplayDates::abbreviatedDate(period.startDate) +
           QStringLiteral(" \u2192 ") + DisplayDates::abbreviatedDate(period.endDate);
}

QString PeriodDetailView::observationLine(const DatedObservation& observation) {
    return DisplayDates::abbreviatedDateTime(observation.occurredAt) + QStringLiteral(" \u00B7 ") +
           displayName(observation.source);
}

void PeriodDetailView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!std::exchange(m_expansionStarted, true))
        QCoro::connect(expand(QPointer<PeriodDetailView>(this), &m_coordinator->retrieval(), m_period.id),
                       this, [] {});
}

QCoro::Task<void> PeriodDetailView::expand(QPointer<PeriodDetailView> self, MemoryRetrievalService* retrieval,
                                           QUuid id) {
    std::optional<ExpandedPeriod> expanded;
    try {
        expanded = co_await retrieval->expandPeriod(id);
    } catch (...) {
        // Nothing to show but the record itself; the indicator stays.
    }
    if (self)
        self->showExpansion(std::move(expanded));
}

void PeriodDetailView::showExpansion(std::optional<ExpandedPeriod> expanded) {
    m_expanded = std::move(expanded);
    m_expansionFinished = true;
    if (m_expanded) {
        QWidget* content = m_column->parentWidget();
        m_progress->hide();
        // Below the record's own texts, above the closing stretch.
        int at = m_column->count() - 1;
        QList<QWidget*> added;
        if (!m_expanded->dailySummaries.isEmpty())
            added << daysBlock(m_expanded->dailySummaries, content);
        KitLabel* count = text(
            QStringLiteral("Raw observations (%1) \u2014 always kept").arg(m_expanded->observations.size()),
            RevizUvera::onBackground(), subheadline(true), content);
        count->setObjectName(QStringLiteral("observationsHeading"));
        added << count;
        auto* list = new MemoryRowList(MemoryRowList::Style::plain,
                                       QStringLiteral("No observations linked to this period."), content);
        list->setObjectName(QStringLiteral("observationList"));
        QList<QWidget*> rows;
        for (const DatedObservation& observation : m_expanded->observations)
            rows << observationRow(observation, list);
        list->setRows(rows);
        added << list;
        for (QWidget* widget : added) {
            m_column->insertWidget(at++, widget);
            widget->show();
        }
    }
    Q_EMIT expansionFinished();
}

} // namespace wobblefen
