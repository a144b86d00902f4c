#pragma once

#include "memory/ExpandedPeriod.h"
#include "memory/PeriodSummary.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <optional>

class QVBoxLayout;

namespace wobblefen {

class MemoryRetrievalService;
class MemorySheetCoordinator;

// The memory inspector's sheet of one daily or weekly summary: the record's own texts, and once
// the coordinator's retrieval has expanded it, the days it rolls up and the raw observations it
// was made from. The expansion runs once, when the sheet first shows; while it has no result (it
// failed, say because the summary was removed) a progress indicator stands under the record.
class PeriodDetailView final : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{520, 480};

    // `coordinator` must outlive the sheet.
    PeriodDetailView(MemorySheetCoordinator& coordinator, PeriodSummary period, QWidget* parent = nullptr);

    const PeriodSummary& period() const { return m_period; }
    const std::optional<ExpandedPeriod>& expanded() const { return m_expanded; }
    bool isExpansionFinished() const { return m_expansionFinished; }

    // "Day: <start> → <end>" or "Week: …".
    static QString heading(const PeriodSummary& period);
    // "<date and time> · <source>" under an observation.
    static QString observationLine(const DatedObservation& observation);

Q_SIGNALS:
    // The expansion ended, with a result or without.
    void expansionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> expand(QPointer<PeriodDetailView> self, MemoryRetrievalService* retrieval,
                                    QUuid id);
    void showExpansion(std::optional<ExpandedPeriod> expanded);

    MemorySheetCoordinator* m_coordinator;
    PeriodSummary m_period;
    std::optional<ExpandedPeriod> m_expanded;
    bool m_expansionStarted = false;
    bool m_expansionFinished = false;

    QVBoxLayout* m_column;
    QWidget* m_progress;
};

} // namespace wobblefen
