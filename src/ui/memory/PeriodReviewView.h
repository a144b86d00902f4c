#pragma once

#include "memory/PeriodSummary.h"

#include <QDialog>

namespace wobblefen {

// The memory review sheet's plain sheet of one daily or weekly summary: the record alone, with
// "Still open" over what the user meant to do. It calls no service. It has no close control of its
// own: Escape and the window's close button close it.
class PeriodReviewView final : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{440, 320};

    explicit PeriodReviewView(PeriodSummary period, QWidget* parent = nullptr);

    const PeriodSummary& period() const { return m_period; }

    // "Week of <start>" for a week, the bare start date for a day.
    static QString title(const PeriodSummary& period);

private:
    PeriodSummary m_period;
};

} // namespace wobblefen
