#include "ui/chat/CoordinatorPanelSource.h"

#include "coordinator/VovCoordinator.h"
#include "core/Error.h"
#include "meetings/MeetingCaptureError.h"
#include "notes/NoteTakerError.h"
#include "notes/NoteTakerProgress.h"

namespace wobblefen {

CoordinatorPanelSource::CoordinatorPanelSource(VovCoordinator& coordinator, QObject* parent)
    : ChatPanelSource(parent), m_coordinator(&coordinator) {
    connect(&coordinator, &VovCoordinator::settingsSnapshotChanged, this, &CoordinatorPanelSource::refresh);
    connect(&coordinator, &VovCoordinator::notesProgressChanged, this,
            &ChatPanelSource::notesProgressChanged);
    connect(&coordinator, &VovCoordinator::notesBackendAvailableChanged, this,
            &ChatPanelSource::meetingNotesUnavailableChanged);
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

PanelNotesProgress CoordinatorPanelSource::notesProgress() const {
    PanelNotesProgress shown;
    if (!m_coordinator)
        return shown;
    const NoteTakerProgress& progress = m_coordinator->notesProgress();
    switch (progress.state.kind) {
    case NoteTakerState::Kind::idle:
        shown.state = PanelNotesProgress::State::idle;
        break;
    case NoteTakerState::Kind::recording:
        shown.state = PanelNotesProgress::State::recording;
        break;
    case NoteTakerState::Kind::processing:
        shown.state = PanelNotesProgress::State::processing;
        break;
    case NoteTakerState::Kind::done:
        shown.state = PanelNotesProgress::State::done;
        break;
    case NoteTakerState::Kind::failed:
        shown.state = PanelNotesProgress::State::failed;
        break;
    }
    shown.chunk = progress.state.chunk;
    shown.chunkCount = progress.state.of;
    shown.elapsedSeconds = progress.elapsedSeconds;
    shown.isStalled = progress.isStalled;
    shown.isTabMismatched = progress.isTabMismatched;
    shown.isPaused = progress.isPaused;
    if (progress.pauseReason) {
        switch (*progress.pauseReason) {
        case MeetingPauseReason::manual:
            shown.pauseReason = PanelNotesProgress::PauseReason::manual;
            break;
        case MeetingPauseReason::contentIdle:
            shown.pauseReason = PanelNotesProgress::PauseReason::contentIdle;
            break;
        case MeetingPauseReason::windowClosed:
            shown.pauseReason = PanelNotesProgress::PauseReason::windowClosed;
            break;
        }
    }
    return shown;
}

std::optional<QString> CoordinatorPanelSource::meetingNotesUnavailable() const {
    if (!m_coordinator || m_coordinator->notesBackendAvailable())
        return std::nullopt;
    return NoteTakerError::notConfigured().description();
}

QCoro::Task<ChatPanelSource::Availability> CoordinatorPanelSource::targetAvailability() {
    Availability found;
    if (!m_coordinator)
        co_return found;
    m_coordinator->refreshMeetingTargetAvailability();
    const QMap<CaptureTarget, bool>& published = m_coordinator->meetingTargetAvailability();
    for (auto it = published.begin(); it != published.end(); ++it)
        found.insert(it.key(), it.value());
    co_return found;
}

QCoro::Task<std::optional<MeetingStartFailure>>
CoordinatorPanelSource::startMeetingNotes(CaptureTarget target) {
    if (!m_coordinator)
        co_return MeetingStartFailure{MeetingStartFailure::Kind::other, target, QStringLiteral("closing")};
    try {
        m_coordinator->startMeetingNotes(target);
    } catch (const MeetingCaptureError& error) {
        if (error.kind() == MeetingCaptureError::Kind::windowNotFound)
            co_return MeetingStartFailure{MeetingStartFailure::Kind::windowNotFound, error.target(), {}};
        co_return MeetingStartFailure{MeetingStartFailure::Kind::streamFailed, target, error.text()};
    } catch (const Error& error) {
        co_return MeetingStartFailure{MeetingStartFailure::Kind::other, target, error.description()};
    }
    co_return std::nullopt;
}

QCoro::Task<void> CoordinatorPanelSource::stopMeetingNotes(bool discard) {
    QPointer<VovCoordinator> coordinator = m_coordinator;
    if (coordinator)
        co_await coordinator->stopMeetingNotes(discard);
}

QCoro::Task<void> CoordinatorPanelSource::resumeMeetingNotes() {
    if (m_coordinator)
        m_coordinator->resumeMeetingNotes();
    co_return;
}

QCoro::Task<void> CoordinatorPanelSource::deliverDailyBriefingIfDue(QDateTime now) {
    QPointer<VovCoordinator> coordinator = m_coordinator;
    if (coordinator)
        co_await coordinator->deliverDailyBriefingIfDue(now);
}

} // namespace wobblefen
