#pragma once

// Initial values that belong to types of areas not built yet (the pet, meetings, integrations,
// situation, diagnostics). They wait here, in one place, and each area takes its own into its types
// when it is built.

#include <QSize>

namespace wobblefen {

// Initial values of the desktop pet's windows and mascot view, for the pet area's types.

struct VovDelegateConstants {
    static constexpr QSize kBaseWinSize{180, 190};
    static constexpr double kChatCollapsedContentHeight = 34;
    static constexpr QSize kChatDefaultSize{480, 608};
    static constexpr QSize kChatMinSize{440, 420};
};

struct RurezViewConstants {
    // Seconds without activity before the mascot falls asleep.
    static constexpr double kSleepDelay = 300;
    // sizeScale, dockScale, dockSquashY, lastDockScale and lastDockSquashY all start here.
    static constexpr double kUnitScale = 1;
    // The pose a first transition starts from: upright, unscaled, not moved.
    static constexpr double kRestTilt = 0;
    static constexpr double kRestScaleX = 1;
    static constexpr double kRestScaleY = 1;
    static constexpr double kRestOffsetX = 0;
    static constexpr double kRestOffsetY = 0;
    // Fifteen half-width katakana, the ten digits, then = + * < >.
    static constexpr char16_t kRainGlyphs[] = u"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ0123456789=+*<>";
    // The view shows MascotSprite::tarvo() until the settings are first applied.
};

// Initial values of the meeting capture's planners and monitors. Durations in seconds.

struct ChunkPlannerConstants {
    static constexpr double kChunkSeconds = 1200;
    static constexpr double kOverlapSeconds = 30;
    static constexpr double kMinFinalChunkSeconds = 60;
};

struct FrameSamplingPolicyConstants {
    static constexpr double kCandidateInterval = 3;
    static constexpr double kMinKeepInterval = 10;
    static constexpr int kBaseHammingThreshold = 10;
    static constexpr int kMaxKeptPerWindow = 40;
    static constexpr double kWindowSeconds = 3600;
    static constexpr double kAdaptiveFactor = 1.5;
    static constexpr int kMaxRaises = 8;
};

// The monitor a new MeetingCaptureService holds starts from these same values.
struct ContentStopMonitorConstants {
    static constexpr double kPauseAfterSeconds = 45;
    static constexpr double kResumeAfterSeconds = 2;
    static constexpr float kRmsSilenceThreshold = 0.002f;
    static constexpr int kMotionHammingThreshold = 5;
};

// Initial values of the calendar and school integrations' sync states.

// CalendarSyncState, CanvasSyncState and ClassroomSyncState all start with this lastStatus and
// everything else absent, zero or empty.
struct IntegrationSyncStateConstants {
    static constexpr char kInitialLastStatus[] = "never synced";
};

// Initial values of the situation area's services.

struct InterventionServiceConstants {
    // Interventions kept in the service's file.
    static constexpr int kMaxRecords = 100;
};

// Initial texts of DiagnosticsInfo; every other text field starts empty, flags false, counts 0.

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
