#pragma once

#include <QString>
#include <QStringList>

namespace wobblefen {

// The companion's inner state as the diagnostics page shows it: almost every field is a display
// text. A plain value; the coordinator publishes the placeholder until it builds a real one.
struct DiagnosticsInfo {
    QString frontmostVov;
    QString currentSessionDuration;
    QString activeMode;
    bool observationPaused = false;
    QStringList matchingRules;
    QStringList cooldowns;
    int memoryTokenEstimate = 0;
    QString mainModelSummary;
    QString librarianModelSummary;
    QString visionModelSummary;
    QString apiKeySummary;
    QString lastAPIError;
    QString screenCapturePermission;
    QString accessibilityPermission;
    QString lastIntervention;
    QString lastLibrarianRun;
    QString librarianError;
    QString usageSummary;
    QString dailySessionID;
    QString dailySessionStart;
    int dailySessionTurns = 0;
    int observationCount = 0;
    QString latestDailySummary;
    QString latestWeeklySummary;
    int tocPathCount = 0;
    QString lastRollover;
    QString lastCleanup;
    QString retrievedToolsLastRequest;
    int totalToolCalls = 0;
    QString migrationSummary;
    QString canvasSummary;
    QString classroomSummary;
    QString vovDataSourceSummary;
    QString calendarSummary;
    QString cloudSyncSummary;

    bool operator==(const DiagnosticsInfo&) const = default;

    // What the page shows before the first diagnostics are built: "unknown", "none", "never" and
    // "disabled" where nothing is known yet, everything else empty, false or 0.
    static DiagnosticsInfo placeholder();
};

} // namespace wobblefen
