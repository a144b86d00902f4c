// Meeting notes: the window source and the note taker the coordinator owns, and the operations the
// chat panel drives them with. The note taker does the work; the coordinator publishes what the
// panel shows of it.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "meetings/LazyNotesBackend.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerError.h"
#include "meetings/NoteTakerService.h"
#include "platform/WindowStreaming.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11WindowStreaming.h"
#include "records/MarketConfig.h"

#include <QNetworkAccessManager>
#include <QTimer>

namespace wobblefen {

namespace {

// Assigns when the value differs from the published one; tells whether it did.
template <typename T> bool changed(T& published, T value) {
    if (published == value)
        return false;
    published = std::move(value);
    return true;
}

} // namespace

void VovCoordinator::setUpMeetingNotes(std::shared_ptr<WindowStreaming> windowStreaming) {
    m_windowStreaming = std::move(windowStreaming);
    if (!m_windowStreaming) {
        if (std::shared_ptr<X11Ewmh> ewmh = X11Ewmh::fromApplication())
            m_windowStreaming = std::make_shared<X11WindowStreaming>(std::move(ewmh));
        else
            m_windowStreaming = std::make_shared<NullWindowStreaming>();
    }

    // The configuration is asked for at every request, so a new deployment or sign-in counts at
    // the next chunk.
    auto backend = std::make_shared<LazyNotesBackend>(
        [self = QPointer<VovCoordinator>(this)] { return notesBackendConfigOf(self); }, m_network.get(),
        *m_clock);
    m_noteTaker = std::make_unique<NoteTakerService>(
        std::move(backend), m_meetings.get(), m_librarian.get(),
        [this] {
            return std::make_unique<MeetingCaptureService>(*m_windowStreaming, *m_scheduler,
                                                           m_monotonicClock);
        },
        *m_scheduler, *m_clock, NoteTakerService::Options{});

    m_notesProgressTimer = new QTimer(this);
    m_notesProgressTimer->setObjectName(QStringLiteral("notesProgressTimer"));
    m_notesProgressTimer->setInterval(kNotesProgressIntervalMs);
    connect(m_notesProgressTimer, &QTimer::timeout, this, &VovCoordinator::refreshNotesProgress);
}

std::optional<QUrl> VovCoordinator::notesBackendURL(const QString& backendBaseUrl) {
    const QUrl url(backendBaseUrl, QUrl::StrictMode);
    if (backendBaseUrl.isEmpty() || !url.isValid() || !url.scheme().startsWith(QStringLiteral("http")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<std::optional<NotesBackendConfig>> VovCoordinator::makeNotesBackendConfig() {
    return notesBackendConfigOf(QPointer<VovCoordinator>(this));
}

QCoro::Task<std::optional<NotesBackendConfig>>
VovCoordinator::notesBackendConfigOf(QPointer<VovCoordinator> self) {
    if (!self)
        co_return std::nullopt;
    const std::optional<QUrl> url = notesBackendURL(MarketConfig::load(self->environment()).backendBaseUrl);
    if (!url)
        co_return std::nullopt;
    std::optional<QString> token = co_await self->m_auth->sessionToken();
    if (!self)
        co_return std::nullopt;
    co_return NotesBackendConfig{*url, std::move(token)};
}

void VovCoordinator::publishNotesBackendAvailability() {
    const bool available = notesBackendURL(MarketConfig::load(environment()).backendBaseUrl).has_value();
    if (changed(m_notesBackendAvailable, available))
        Q_EMIT notesBackendAvailableChanged();
}

void VovCoordinator::startMeetingNotes(CaptureTarget target) {
    // Throws before anything is published; a running meeting is returned as it is. Without a notes
    // backend nothing is recorded that could never become notes.
    publishNotesBackendAvailability();
    if (!m_notesBackendAvailable && !m_noteTaker->isCapturing())
        throw NoteTakerError::notConfigured();
    m_noteTaker->startCapturing(target);
    dismissCompletedMeeting();
    refreshNotesProgress();
    // A new start replaces the running schedule, so there is one loop whatever the starts.
    m_notesProgressTimer->start();
}

QCoro::Task<void> VovCoordinator::stopMeetingNotes(bool discard) {
    QPointer<VovCoordinator> self(this);
    const bool wasCapturing = m_noteTaker->isCapturing();
    // Keeping waits here for the last chunk and the merge; the timer goes on showing processing.
    co_await m_noteTaker->stopCapturing(discard);
    if (!self)
        co_return;
    m_notesProgressTimer->stop();
    refreshNotesProgress();
    if (wasCapturing && !discard) {
        const std::optional<MeetingRecord> record = m_noteTaker->record();
        if (record && record->status == MeetingRecord::Status::done &&
            changed(m_completedMeeting, std::move(record)))
            Q_EMIT completedMeetingChanged();
    }
    refreshMeetingsList();
}

void VovCoordinator::resumeMeetingNotes() {
    m_noteTaker->resumeCapturing();
    refreshNotesProgress();
}

void VovCoordinator::refreshNotesProgress() {
    if (changed(m_notesProgress, m_noteTaker->progress(m_clock->now())))
        Q_EMIT notesProgressChanged();
}

void VovCoordinator::refreshMeetingTargetAvailability() {
    if (changed(m_meetingTargetAvailability, MeetingCaptureService::targetAvailability(*m_windowStreaming)))
        Q_EMIT meetingTargetAvailabilityChanged();
}

void VovCoordinator::refreshMeetingsList() {
    if (changed(m_meetingRecords, m_meetings->list()))
        Q_EMIT meetingRecordsChanged();
}

void VovCoordinator::dismissCompletedMeeting() {
    if (changed(m_completedMeeting, std::optional<MeetingRecord>()))
        Q_EMIT completedMeetingChanged();
}

bool VovCoordinator::isFollowingNotesProgress() const {
    return m_notesProgressTimer->isActive();
}

} // namespace wobblefen
