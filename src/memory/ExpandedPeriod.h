#pragma once

#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"

#include <QList>

namespace wobblefen {

// A summary with what it was made from; built on request, never stored.
struct ExpandedPeriod {
    PeriodSummary summary;
    QList<PeriodSummary> dailySummaries; // in the summary's own order
    QList<DatedObservation> observations;

    bool operator==(const ExpandedPeriod&) const = default;
};

} // namespace wobblefen
