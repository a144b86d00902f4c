#pragma once

#include "core/Environment.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"
#include "notes/NoteTakerProgress.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QTimer;

namespace wobblefen {

class Clock;
class MeetingNotesStore;
class NoteTakerService;
class WindowStreaming;

// Meeting notes as the chat panel drives them: recording a meeting, following its progress and
// showing its notes. The note taker does the work; this publishes what the panel shows of it and
// owns the progress timer. GUI-thread object.
class MeetingNotesControl final : public QObject {
    Q_OBJECT
public:
    // While a meeting is followed, its progress is republished this often.
    static constexpr int kNotesProgressIntervalMs = 1000;

    // What the control works with; each must outlive this object.
    struct Sources {
        std::function<Environment()> environment;
        const Clock& clock;
        NoteTakerService& noteTaker;
        MeetingNotesStore& meetings;
        WindowStreaming& windowStreaming;
    };

    explicit MeetingNotesControl(Sources sources, QObject* parent = nullptr);

    // Starts recording the target's window (or keeps the meeting already recording), drops the
    // card of an earlier meeting and follows the progress every second. Throws
    // MeetingCaptureError, or NoteTakerError::notConfigured without a notes backend, with nothing
    // published.
    void startMeetingNotes(CaptureTarget target);
    // Ends the recording: kept, its notes are made (this waits for the backend) and shown as the
    // completed meeting when they are done; discarded, nothing more is sent and its record goes.
    QCoro::Task<void> stopMeetingNotes(bool discard);
    void resumeMeetingNotes();
    void refreshNotesProgress();
    void refreshMeetingTargetAvailability();
    // Also the refresh's step for the meeting records.
    void refreshMeetingsList();
    void dismissCompletedMeeting();
    // Whether the deployment names a notes backend; read when made and at every explicit refresh.
    void publishNotesBackendAvailability();
    // The notes backend of a deployment's backend base URL: none unless it is an http(s) URL with a
    // host.
    static std::optional<QUrl> notesBackendURL(const QString& backendBaseUrl);

    const NoteTakerProgress& notesProgress() const { return m_notesProgress; }
    const std::optional<MeetingRecord>& completedMeeting() const { return m_completedMeeting; }
    const QMap<CaptureTarget, bool>& meetingTargetAvailability() const { return m_meetingTargetAvailability; }
    bool notesBackendAvailable() const { return m_notesBackendAvailable; }
    // Every recorded meeting, newest start first.
    const QList<MeetingRecord>& meetingRecords() const { return m_meetingRecords; }
    // Whether the progress is being republished every second.
    bool isFollowingNotesProgress() const;

Q_SIGNALS:
    void notesProgressChanged();
    void completedMeetingChanged();
    void meetingTargetAvailabilityChanged();
    void notesBackendAvailableChanged();
    void meetingRecordsChanged();

private:
    Sources m_sources;
    NoteTakerProgress m_notesProgress;
    std::optional<MeetingRecord> m_completedMeeting;
    QMap<CaptureTarget, bool> m_meetingTargetAvailability;
    bool m_notesBackendAvailable = false;
    QList<MeetingRecord> m_meetingRecords;
    QTimer* m_notesProgressTimer = nullptr;
};

} // namespace wobblefen
