#pragma once

#include "core/Scheduler.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace wobblefen {

class RurezDockHostView;

// The chat panel's shared state: what the panel's views share with each other and with the panel
// window. Every field but the dock host and its rectangle has a change signal, sent after the
// field changed; the views redraw from them. Apart from the timed meeting error it does nothing of
// its own. GUI-thread object.
class ChatOverlayModel final : public QObject {
    Q_OBJECT
public:
    // How long a meeting-notes error stays up.
    static constexpr qint64 kMeetingErrorMs = 6000;

    explicit ChatOverlayModel(std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>(),
                              QObject* parent = nullptr);
    ~ChatOverlayModel() override;

    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    qint64 openCount() const { return m_openCount; }
    void setOpenCount(qint64 openCount);
    bool showMeetingStartConfirm() const { return m_showMeetingStartConfirm; }
    void setShowMeetingStartConfirm(bool show);
    bool showMeetingFinishConfirm() const { return m_showMeetingFinishConfirm; }
    void setShowMeetingFinishConfirm(bool show);
    CaptureTarget meetingTarget() const { return m_meetingTarget; }
    void setMeetingTarget(CaptureTarget target);
    const std::optional<QString>& meetingError() const { return m_meetingError; }
    bool meetingErrorNeedsPermission() const { return m_meetingErrorNeedsPermission; }
    const std::optional<MeetingRecord>& notesSheetRecord() const { return m_notesSheetRecord; }
    void setNotesSheetRecord(std::optional<MeetingRecord> record);

    // The docked mascot's host now inside the panel; held weakly, and writing it redraws nothing.
    QPointer<RurezDockHostView> hostView;
    // The host's last known place on the screen; writing it redraws nothing.
    std::optional<QRectF> dockScreenRect;

    // The meeting operations the controls start; each runs at most once at a time ("Finish now"
    // and "Discard recording" are both a stop).
    enum class MeetingOperation { start, stop, resume };
    bool isMeetingOperationRunning(MeetingOperation operation) const;
    // Marks the operation as running; false, changing nothing, when it already runs.
    bool beginMeetingOperation(MeetingOperation operation);
    void endMeetingOperation(MeetingOperation operation);

    // Shows `message` in the meeting-notes error banner for six seconds, with or without the
    // "Open Settings" button. Each call restarts the six seconds: only the latest call's timer
    // clears the banner.
    void showMeetingError(const QString& message, bool needsPermission);

Q_SIGNALS:
    void collapsedChanged();
    void openCountChanged();
    void showMeetingStartConfirmChanged();
    void showMeetingFinishConfirmChanged();
    void meetingTargetChanged();
    void meetingErrorChanged();
    void meetingErrorNeedsPermissionChanged();
    void notesSheetRecordChanged();

private:
    void setMeetingError(std::optional<QString> error, bool needsPermission);

    std::shared_ptr<Scheduler> m_scheduler;
    bool m_collapsed = false;
    qint64 m_openCount = 0;
    bool m_showMeetingStartConfirm = false;
    bool m_showMeetingFinishConfirm = false;
    CaptureTarget m_meetingTarget = CaptureTarget::zoomMeeting;
    std::optional<QString> m_meetingError;
    bool m_meetingErrorNeedsPermission = false;
    std::optional<MeetingRecord> m_notesSheetRecord;
    // The pending call that clears the meeting error; replacing it cancels the one before.
    std::unique_ptr<ScheduledCall> m_meetingErrorTask;
    bool m_meetingOperationRunning[3] = {false, false, false};
};

} // namespace wobblefen
