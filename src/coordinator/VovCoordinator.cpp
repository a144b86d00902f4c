#include "coordinator/VovCoordinator.h"

#include "actions/ProposalManager.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "integrations/CalendarService.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/linux/EdsCalendarProvider.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"

namespace wobblefen {

VovCoordinator::VovCoordinator(const QString& dataDirectory, VovCoordinatorDependencies dependencies,
                               QObject* parent)
    : QObject(parent), m_dataDirectory(dataDirectory), m_clock(std::move(dependencies.clock)),
      m_scheduler(std::move(dependencies.scheduler)) {
    m_settings = std::make_unique<SettingsStore>(m_dataDirectory, std::move(dependencies.keychain), *m_clock);
    m_proposals = std::make_unique<ProposalManager>(m_dataDirectory);
    m_history = std::make_unique<ChatHistoryStore>(m_dataDirectory);
    m_sessions = std::make_unique<DailySessionStore>(m_dataDirectory,
                                                     DailySessionStore::kDefaultInactivityHours, *m_clock);
    m_observations = std::make_unique<ObservationStore>(m_dataDirectory);
    m_rules = std::make_unique<RuleStore>(m_dataDirectory);
    // Applying the model's actions.
    m_memory = std::make_unique<MemoryStore>(m_dataDirectory, *m_clock);
    m_reference = std::make_shared<ReferenceMemoryStore>(m_dataDirectory, *m_clock);
    std::shared_ptr<CalendarDataProviding> calendarStore = std::move(dependencies.calendar);
    if (!calendarStore)
        calendarStore = std::make_shared<EdsCalendarProvider>(m_dataDirectory);
    m_calendar = std::make_shared<CalendarService>(m_dataDirectory, std::move(calendarStore), *m_clock);
    // The chat engine last, over the history and memory above, with this coordinator as its
    // environment.
    m_chat = std::make_unique<ChatService>(*m_history, *m_memory, nullptr, *m_clock, this);
}

// The chat service and the pending revert's timer go first, so neither a turn nor the timer can
// reach into a half-destroyed coordinator.
VovCoordinator::~VovCoordinator() {
    m_chat.reset();
    m_modeRevertTask.reset();
}

void VovCoordinator::refresh() {
    dropSupersededModeRevert();
    QList<RuleProposal> pending = m_proposals->pendingProposals();
    if (pending != m_pendingProposals) {
        m_pendingProposals = std::move(pending);
        Q_EMIT pendingProposalsChanged();
    }
    refreshCalendarState();
}

void VovCoordinator::refreshCalendarState() {
    const CalendarSyncState status = m_calendar->state();
    const PermissionState events = m_calendar->authorizationStatus(CalendarEntity::events);
    const PermissionState reminders = m_calendar->authorizationStatus(CalendarEntity::reminders);
    if (status == m_calendarStatus && events == m_calendarPermission && reminders == m_remindersPermission)
        return;
    m_calendarStatus = status;
    m_calendarPermission = events;
    m_remindersPermission = reminders;
    Q_EMIT calendarStateChanged();
}

} // namespace wobblefen
