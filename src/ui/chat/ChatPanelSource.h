#pragma once

#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace wobblefen {

// The meeting note taker's progress as the panel shows it: the note taker's state, the recorded
// time and the capture's warnings.
struct PanelNotesProgress {
    enum class State { idle, recording, processing, done, failed };
    enum class PauseReason { manual, contentIdle, windowClosed };

    State state = State::idle;
    // Which chunk is being summarised, and of how many; read only while processing.
    int chunk = 0;
    int chunkCount = 0;
    double elapsedSeconds = 0; // paused time excluded
    bool isStalled = false;
    bool isTabMismatched = false;
    bool isPaused = false;
    std::optional<PauseReason> pauseReason;

    bool operator==(const PanelNotesProgress&) const = default;
};

// Why a recording did not start.
struct MeetingStartFailure {
    enum class Kind { windowNotFound, streamFailed, permissionDenied, other };
    Kind kind = Kind::other;
    CaptureTarget target = CaptureTarget::zoomMeeting; // for windowNotFound
    QString message; // streamFailed: the stream's own message; other: the error's description

    bool operator==(const MeetingStartFailure&) const = default;
};

// Whole seconds as "mm:ss": the fraction dropped, never below zero, minutes not wrapped at 60.
QString meetingClockText(double seconds);

// What the chat panel reads from the rest of the app and asks of it, beyond the conversation
// widgets' own coordinator: the accent, the meeting note taker's published state and operations,
// and the daily briefing. The app gives it over the coordinator; tests give a recording fake. Every
// change is signalled after the value changed. GUI-thread object.
class ChatPanelSource : public QObject {
    Q_OBJECT
public:
    using Availability = QHash<CaptureTarget, bool>;

    using QObject::QObject;

    // The settings' accentChoice as stored (unknown text means coral).
    virtual QString accentChoice() const = 0;

    virtual PanelNotesProgress notesProgress() const = 0;
    // Why no meeting notes can be taken here at all (no notes backend), or nothing when they can.
    virtual std::optional<QString> meetingNotesUnavailable() const = 0;
    // Which sources the last availability check found a window for; a missing entry counts as
    // available.
    virtual Availability meetingTargetAvailability() const = 0;
    virtual void setMeetingTargetAvailability(Availability availability) = 0;
    // Looks once for the windows each source would record.
    virtual QCoro::Task<Availability> targetAvailability() = 0;
    // Nothing when the recording started; otherwise why not (the published state is then unchanged).
    virtual QCoro::Task<std::optional<MeetingStartFailure>> startMeetingNotes(CaptureTarget target) = 0;
    // Finishes (or with `discard`, drops) the running recording; never fails.
    virtual QCoro::Task<void> stopMeetingNotes(bool discard) = 0;
    virtual QCoro::Task<void> resumeMeetingNotes() = 0;

    // Adds today's briefing to the chat when it is due; safe to ask at every opening.
    virtual QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now) = 0;

Q_SIGNALS:
    void accentChoiceChanged();
    void notesProgressChanged();
    void meetingNotesUnavailableChanged();
    void meetingTargetAvailabilityChanged();
};

} // namespace wobblefen
