#pragma once

#include "account/AuthState.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "records/AccountabilityRule.h"
#include "records/ActivitySession.h"
#include "records/InterventionRecord.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"
#include "records/RuleProposal.h"
#include "records/VovSettings.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The copies of the stores' and services' state that the coordinator publishes for the views,
// each at its initial value until the first refresh. A plain value: the refresh writes it, and the
// meme reaction writes the last outcome.
struct PublishedState {
    VovSettings settingsSnapshot;
    bool isPaused = false;
    std::optional<ActivitySession> currentSession;
    QList<ActivitySession> recentSessions;
    QList<AccountabilityRule> ruleList;
    QList<RuleProposal> pendingProposals;
    QList<MemoryNote> memoryNotes;
    QList<PatternNote> memoryPatterns;
    int memoryTokenEstimate = 0;
    bool screenCaptureGranted = false;
    bool accessibilityGranted = false;
    std::optional<DailySession> activeDailySession;
    std::optional<DailySession> previousDailySession;
    QList<TOCEntry> tocEntries;
    QList<ReferenceSectionMeta> proposedSections;
    QList<DatedObservation> recentObservations;
    QList<PeriodSummary> dailySummaries;
    QList<PeriodSummary> weeklySummaries;
    AuthState authStatus;
    QList<InterventionRecord> recentInterventions;
    std::optional<QString> memeLastOutcome;
};

} // namespace wobblefen
