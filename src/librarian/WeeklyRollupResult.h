#pragma once

#include <QString>
#include <QStringList>

namespace wobblefen {

// What the librarian makes of a run of daily summaries.
struct WeeklyRollupResult {
    QString summary;
    QStringList highlights;
    QStringList unresolvedIntent;
    bool operator==(const WeeklyRollupResult&) const = default;
};

} // namespace wobblefen
