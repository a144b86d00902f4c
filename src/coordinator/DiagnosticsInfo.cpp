#include "coordinator/DiagnosticsInfo.h"

namespace wobblefen {

DiagnosticsInfo DiagnosticsInfo::placeholder() {
    const QString unknown = QStringLiteral("unknown");
    const QString none = QStringLiteral("none");
    const QString never = QStringLiteral("never");
    const QString disabled = QStringLiteral("disabled");

    DiagnosticsInfo info;
    info.frontmostVov = unknown;
    info.currentSessionDuration = none;
    info.lastAPIError = none;
    info.lastIntervention = none;
    info.lastLibrarianRun = never;
    info.librarianError = none;
    info.dailySessionID = none;
    info.latestDailySummary = none;
    info.latestWeeklySummary = none;
    info.lastRollover = never;
    info.lastCleanup = never;
    info.retrievedToolsLastRequest = none;
    info.canvasSummary = disabled;
    info.classroomSummary = disabled;
    info.vovDataSourceSummary = none;
    info.calendarSummary = disabled;
    info.cloudSyncSummary = disabled;
    return info;
}

} // namespace wobblefen
