#include "ui/chat/CoordinatorPanelSource.h"

#include "coordinator/VovCoordinator.h"

namespace wobblefen {

CoordinatorPanelSource::CoordinatorPanelSource(VovCoordinator& coordinator, QObject* parent)
    : ChatPanelSource(parent), m_coordinator(&coordinator) {
    connect(&coordinator, &VovCoordinator::settingsSnapshotChanged, this, &CoordinatorPanelSource::refresh);
    refresh();
}

void CoordinatorPanelSource::refresh() {
    if (!m_coordinator)
        return;
    const QString accent = m_coordinator->settingsSnapshot().accentChoice;
    if (accent == m_accent)
        return;
    m_accent = accent;
    Q_EMIT accentChoiceChanged();
}

void CoordinatorPanelSource::setMeetingTargetAvailability(Availability availability) {
    if (availability == m_availability)
        return;
    m_availability = std::move(availability);
    Q_EMIT meetingTargetAvailabilityChanged();
}

// Without a note taker there is nothing to record: the controls that call these are not shown.
QCoro::Task<ChatPanelSource::Availability> CoordinatorPanelSource::targetAvailability() {
    co_return Availability{};
}

QCoro::Task<std::optional<MeetingStartFailure>>
CoordinatorPanelSource::startMeetingNotes(CaptureTarget target) {
    co_return MeetingStartFailure{MeetingStartFailure::Kind::windowNotFound, target, {}};
}

QCoro::Task<void> CoordinatorPanelSource::stopMeetingNotes(bool) {
    co_return;
}

QCoro::Task<void> CoordinatorPanelSource::resumeMeetingNotes() {
    co_return;
}

QCoro::Task<void> CoordinatorPanelSource::deliverDailyBriefingIfDue(QDateTime) {
    co_return;
}

} // namespace wobblefen
