#pragma once

// Initial texts of DiagnosticsInfo; every other text field starts empty, flags false, counts 0.

namespace wobblefen {

struct DiagnosticsInfoConstants {
    // frontmostVov
    static constexpr char kUnknown[] = "unknown";
    // currentSessionDuration, lastAPIError, lastIntervention, librarianError, dailySessionID,
    // latestDailySummary, latestWeeklySummary, retrievedToolsLastRequest, vovDataSourceSummary
    static constexpr char kNone[] = "none";
    // lastLibrarianRun, lastRollover, lastCleanup
    static constexpr char kNever[] = "never";
    // canvasSummary, classroomSummary, calendarSummary, cloudSyncSummary
    static constexpr char kDisabled[] = "disabled";
};

} // namespace wobblefen
