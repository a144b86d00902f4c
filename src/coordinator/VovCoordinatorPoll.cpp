// The heartbeat: start() arms the 20-second poll and runs the one-time start-up task; every poll
// closes the day when it has turned over, samples the frontmost application, runs the rule
// check-ins, drops expired temporary notes, runs the school and calendar ticks with the deadline
// check-ins, runs the cloud sync when it is due, republishes the state and rebuilds the diagnostics.
// Polls are not serialised: each tick samples, and a slow step (a model call, a network sync) that
// is still running from an earlier poll is skipped by the later ones on its own.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "coordinator/CheckInOperations.h"
#include "coordinator/CloudSyncOperations.h"
#include "coordinator/DiagnosticsOperations.h"
#include "coordinator/IntegrationOperations.h"
#include "coordinator/MeetingNotesControl.h"
#include "core/Clock.h"
#include "core/MonotonicClock.h"
#include "librarian/SessionRolloverService.h"
#include "memes/MemeOperations.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "situation/ActivityTracker.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTimer>

#include <chrono>

namespace wobblefen {

namespace {

QCoro::Task<void> startUp(QPointer<VovCoordinator> self) {
    if (!self)
        co_return;
    co_await self->runStartUp();
}

QCoro::Task<void> pollFromTimer(QPointer<VovCoordinator> self) {
    if (!self)
        co_return;
    co_await self->pollOnce(self->clock().now());
}

} // namespace

void VovCoordinator::start() {
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(kPollIntervalMs);
        connect(m_pollTimer, &QTimer::timeout, this, &VovCoordinator::pollTick);
    }
    // Restarting the one timer replaces the previous schedule: its first fire is a full interval away.
    m_pollTimer->start();
    QCoro::connect(startUp(QPointer<VovCoordinator>(this)), this, [] {});
}

void VovCoordinator::pollTick() {
    // Also while an earlier poll still waits on the librarian, a model or the network: a tick
    // without a sample would merge the applications used meanwhile into one session.
    QCoro::connect(pollFromTimer(QPointer<VovCoordinator>(this)), this, [] {});
}

QCoro::Task<void> VovCoordinator::runStartUp() {
    QPointer<VovCoordinator> self(this);
    restoreTemporaryModeRevert(m_clock->now());
    // The deployment's config is fixed for the life of the process: the poll does not read it
    // again, an explicit refresh does.
    m_meetingNotes->publishNotesBackendAvailability();
    co_await wireAsyncServices();
    if (!self)
        co_return;
    co_await refreshAccountStatus();
    if (!self)
        co_return;

    const QTimeZone zone = m_clock->timeZone();
    if (MemoryMigration::adoptLegacyChatIfNeeded(*m_services.sessions, m_services.history->messages(),
                                                 m_clock->now(), zone))
        m_migrationReport.legacyChatAdopted = true;
    m_services.sessions->ensureActiveSession(m_clock->now(), zone);

    // The first poll rolls a turned-over day: the extraction marker survives restarts, so the
    // closing day's last turns still reach memory before its chat is archived.
    co_await pollOnce(m_clock->now());
}

// `now` is the time of the poll's first steps; every step after an await takes the clock's time
// anew. The await may last minutes (the day's closeout) while later ticks sample and publish newer
// times, and a step of the moment the poll began would set them back.
QCoro::Task<void> VovCoordinator::pollOnce(QDateTime now) {
    QPointer<VovCoordinator> self(this);
    ++m_pollsRunning;
    // Counted down however the poll ends.
    const auto running = qScopeGuard([self] {
        if (self)
            --self->m_pollsRunning;
    });
    // A day being closed by an earlier poll (its extraction waits on the librarian) is left to it.
    if (!m_rolloverStepRunning && m_services.sessions->shouldRollOver(now, m_clock->timeZone())) {
        m_rolloverStepRunning = true;
        const auto rolled = qScopeGuard([self] {
            if (self)
                self->m_rolloverStepRunning = false;
        });
        co_await extractPendingTurns();
        if (!self)
            co_return;
        co_await m_services.rollover->rolloverIfNeeded(m_clock->now(), m_clock->timeZone());
        if (!self)
            co_return;
        m_chat->reload();
        now = m_clock->now();
    }
    // The desktop's answers are left to arrive until the next whole second, when the pet's
    // out-of-sight tick wakes the app anyway, rather than waking it once more to wait for them.
    // They are the desktop as it was when asked, so they count at that time.
    if (m_services.activity->requestSample()) {
        const std::chrono::milliseconds untilWholeSecond(millisecondsToWholeSecond(kSampleSlackMs));
        co_await QCoro::sleepFor(untilWholeSecond);
        if (!self)
            co_return;
    }
    // Sampled on every poll, paused or not: the history is what the day summary tells.
    m_services.activity->poll(now);
    // Right after the sample, so a rule sees the time just counted. A check-in still waiting for its
    // text is not asked again: the log's tick skips while it composes.
    co_await m_checkIns->runRuleCheckIns(now);
    if (!self)
        co_return;
    m_services.memory->pruneExpired(m_clock->now());
    // One after another: within a poll the Canvas sync ends before the Classroom tick starts.
    co_await m_integrations->canvasTick(m_clock->now());
    if (!self)
        co_return;
    co_await m_integrations->classroomTick(m_clock->now());
    if (!self)
        co_return;
    co_await m_integrations->calendarTick(m_clock->now());
    if (!self)
        co_return;
    co_await m_cloudSync->syncTick(m_clock->now());
    if (!self)
        co_return;
    // The meme library's check goes to its workers (when its folders were touched) before the
    // state is published, so that its answer is usually back when the publishing ends and costs
    // no wake-up of its own.
    QCoro::Task<void> memeCheck =
        m_services.memeOperations->checkLibrary(MemeOperations::LibraryCheck::whenTouched);
    now = m_clock->now();
    publishState(now);
    // The refresh's last step, without asking the keyring again: a poll runs all day.
    m_diagnostics->rebuild(now, DiagnosticsOperations::TokenRead::lastKnown);
    co_await std::move(memeCheck);
}

} // namespace wobblefen
