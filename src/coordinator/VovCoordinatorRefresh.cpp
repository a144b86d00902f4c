// The published state: refresh() copies what the stores and services hold into the coordinator's
// view state, signalling only what changed. It runs after nearly every operation and every poll,
// so each step is an in-memory read; only the meme library's check touches the disk, on a worker,
// and the diagnostics record, built last, waits for the keyring.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "actions/ProposalManager.h"
#include "coordinator/CloudSyncOperations.h"
#include "coordinator/DiagnosticsOperations.h"
#include "coordinator/IntegrationOperations.h"
#include "coordinator/MeetingNotesControl.h"
#include "coordinator/ModeOperations.h"
#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeOperations.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/PermissionProviding.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"

#include <QPointer>

#include <exception>

namespace wobblefen {

namespace {

constexpr int kRecentSessionsShown = 10;
constexpr int kRecentObservationsShown = 50;
constexpr int kDailySummariesShown = 14;
constexpr int kWeeklySummariesShown = 8;

QList<PeriodSummary> latest(const PeriodSummaryStore& summaries, PeriodType type, int count) {
    // The list runs by start date, earliest first: the latest are its tail, kept in that order.
    QList<PeriodSummary> all = summaries.list(type, std::nullopt, std::nullopt);
    if (all.size() > count)
        all.remove(0, all.size() - count);
    return all;
}

} // namespace

template <typename T> bool VovCoordinator::publish(T& published, T value) {
    if (published == value)
        return false;
    published = std::move(value);
    return true;
}

void VovCoordinator::refresh() {
    refresh(m_clock->now());
}

void VovCoordinator::refresh(const QDateTime& now) {
    publishState(now);
    m_meetingNotes->publishNotesBackendAvailability();
    if (!m_services.memeOperations->isCheckingLibrary())
        QCoro::connect(m_services.memeOperations->checkLibrary(), this, [] {});
    m_diagnostics->rebuild(now);
}

// In the order the views expect: settings first, the pause judged on the settings of that moment.
void VovCoordinator::publishState(const QDateTime& now) {
    m_modes->dropSupersededModeRevert();

    if (publish(m_published.settingsSnapshot, m_services.settings->settings()))
        Q_EMIT settingsSnapshotChanged();
    if (publish(m_published.isPaused, m_services.settings->isPaused(now)))
        Q_EMIT isPausedChanged();

    if (publish(m_published.currentSession, m_services.activity->currentSession()))
        Q_EMIT currentSessionChanged();
    if (publish(m_published.recentSessions,
                m_services.activity->history().first(
                    std::min<qsizetype>(kRecentSessionsShown, m_services.activity->history().size()))))
        Q_EMIT recentSessionsChanged();

    if (publish(m_published.ruleList, m_services.rules->rules()))
        Q_EMIT ruleListChanged();
    if (publish(m_published.pendingProposals, m_services.proposals->pendingProposals()))
        Q_EMIT pendingProposalsChanged();
    if (publish(m_published.recentInterventions,
                m_services.interventions->recentRecords(InterventionService::kToolTextRecords)))
        Q_EMIT recentInterventionsChanged();

    if (publish(m_published.memoryNotes, m_services.memory->allNotes(false)))
        Q_EMIT memoryNotesChanged();
    if (publish(m_published.memoryPatterns, m_services.memory->allPatterns()))
        Q_EMIT memoryPatternsChanged();
    if (publish(m_published.memoryTokenEstimate, m_services.memory->residentTokenEstimate()))
        Q_EMIT memoryTokenEstimateChanged();

    const bool screen =
        publish(m_published.screenCaptureGranted, m_services.permissions->screenCaptureGranted());
    const bool accessibility =
        publish(m_published.accessibilityGranted, m_services.permissions->accessibilityGranted());
    if (screen || accessibility)
        Q_EMIT capturePermissionsChanged();

    const bool active = publish(m_published.activeDailySession, m_services.sessions->activeSession());
    const bool previous = publish(m_published.previousDailySession, m_services.sessions->previousSession());
    if (active || previous)
        Q_EMIT dailySessionsChanged();

    const bool toc = publish(m_published.tocEntries, m_services.reference->tableOfContents().entries);
    const bool proposed = publish(m_published.proposedSections, m_services.reference->proposedSections());
    if (toc || proposed)
        Q_EMIT referenceSectionsChanged();

    if (publish(m_published.recentObservations,
                m_services.observations->search(std::nullopt, std::nullopt, std::nullopt, {},
                                                kRecentObservationsShown)))
        Q_EMIT recentObservationsChanged();

    const bool days = publish(m_published.dailySummaries,
                              latest(*m_services.summaries, PeriodType::day, kDailySummariesShown));
    const bool weeks = publish(m_published.weeklySummaries,
                               latest(*m_services.summaries, PeriodType::week, kWeeklySummariesShown));
    if (days || weeks)
        Q_EMIT periodSummariesChanged();

    m_integrations->publishSchoolStates();

    m_cloudSync->publishStatus();
    if (publish(m_published.authStatus, m_services.auth->state()))
        Q_EMIT authStatusChanged();

    m_integrations->publishCalendarState();

    m_meetingNotes->refreshMeetingsList();
}

} // namespace wobblefen
