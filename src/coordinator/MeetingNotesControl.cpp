// Meeting notes: the operations the chat panel drives the note taker with, and what it is shown of
// them.
#include "coordinator/MeetingNotesControl.h"

#include "core/Clock.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingNotesStore.h"
#include "notes/NoteTakerError.h"
#include "notes/NoteTakerService.h"
#include "platform/WindowStreaming.h"
#include "records/MarketConfig.h"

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

MeetingNotesControl::MeetingNotesControl(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {
    m_notesProgressTimer = new QTimer(this);
    m_notesProgressTimer->setObjectName(QStringLiteral("notesProgressTimer"));
    m_notesProgressTimer->setInterval(kNotesProgressIntervalMs);
    connect(m_notesProgressTimer, &QTimer::timeout, this, &MeetingNotesControl::refreshNotesProgress);
    // Known from the start, so a view made before the first refresh does not take it as missing.
    publishNotesBackendAvailability();
}

std::optional<QUrl> MeetingNotesControl::notesBackendURL(const QString& backendBaseUrl) {
    const QUrl url(backendBaseUrl, QUrl::StrictMode);
    if (backendBaseUrl.isEmpty() || !url.isValid() || !url.scheme().startsWith(QStringLiteral("http")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

void MeetingNotesControl::publishNotesBackendAvailability() {
    const bool available =
        notesBackendURL(MarketConfig::load(m_sources.environment()).backendBaseUrl).has_value();
    if (changed(m_notesBackendAvailable, available))
        Q_EMIT notesBackendAvailableChanged();
}

void MeetingNotesControl::startMeetingNotes(CaptureTarget target) {
    // Throws before anything is published; a running meeting is returned as it is. Without a notes
    // backend nothing is recorded that could never become notes.
    publishNotesBackendAvailability();
    if (!m_notesBackendAvailable && !m_sources.noteTaker.isCapturing())
        throw NoteTakerError::notConfigured();
    m_sources.noteTaker.startCapturing(target);
    dismissCompletedMeeting();
    refreshNotesProgress();
    // A new start replaces the running schedule, so there is one loop whatever the starts.
    m_notesProgressTimer->start();
}

QCoro::Task<void> MeetingNotesControl::stopMeetingNotes(bool discard) {
    QPointer<MeetingNotesControl> self(this);
    const bool wasCapturing = m_sources.noteTaker.isCapturing();
    // Keeping waits here for the last chunk and the merge; the timer goes on showing processing.
    co_await m_sources.noteTaker.stopCapturing(discard);
    if (!self)
        co_return;
    m_notesProgressTimer->stop();
    refreshNotesProgress();
    if (wasCapturing && !discard) {
        const std::optional<MeetingRecord> record = m_sources.noteTaker.record();
        if (record && record->status == MeetingRecord::Status::done &&
            changed(m_completedMeeting, std::move(record)))
            Q_EMIT completedMeetingChanged();
    }
    refreshMeetingsList();
}

void MeetingNotesControl::resumeMeetingNotes() {
    m_sources.noteTaker.resumeCapturing();
    refreshNotesProgress();
}

void MeetingNotesControl::refreshNotesProgress() {
    if (changed(m_notesProgress, m_sources.noteTaker.progress(m_sources.clock.now())))
        Q_EMIT notesProgressChanged();
}

void MeetingNotesControl::refreshMeetingTargetAvailability() {
    if (changed(m_meetingTargetAvailability,
                MeetingCaptureService::targetAvailability(m_sources.windowStreaming)))
        Q_EMIT meetingTargetAvailabilityChanged();
}

void MeetingNotesControl::refreshMeetingsList() {
    if (changed(m_meetingRecords, m_sources.meetings.list()))
        Q_EMIT meetingRecordsChanged();
}

void MeetingNotesControl::dismissCompletedMeeting() {
    if (changed(m_completedMeeting, std::optional<MeetingRecord>()))
        Q_EMIT completedMeetingChanged();
}

bool MeetingNotesControl::isFollowingNotesProgress() const {
    return m_notesProgressTimer->isActive();
}

} // namespace wobblefen
