#include "ui/chat/ChatOverlayModel.h"

namespace wobblefen {

ChatOverlayModel::ChatOverlayModel(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), m_scheduler(std::move(scheduler)) {}

ChatOverlayModel::~ChatOverlayModel() = default;

void ChatOverlayModel::setCollapsed(bool collapsed) {
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    Q_EMIT collapsedChanged();
}

void ChatOverlayModel::setOpenCount(qint64 openCount) {
    if (m_openCount == openCount)
        return;
    m_openCount = openCount;
    Q_EMIT openCountChanged();
}

void ChatOverlayModel::setShowMeetingStartConfirm(bool show) {
    if (m_showMeetingStartConfirm == show)
        return;
    m_showMeetingStartConfirm = show;
    Q_EMIT showMeetingStartConfirmChanged();
}

void ChatOverlayModel::setShowMeetingFinishConfirm(bool show) {
    if (m_showMeetingFinishConfirm == show)
        return;
    m_showMeetingFinishConfirm = show;
    Q_EMIT showMeetingFinishConfirmChanged();
}

void ChatOverlayModel::setMeetingTarget(CaptureTarget target) {
    if (m_meetingTarget == target)
        return;
    m_meetingTarget = target;
    Q_EMIT meetingTargetChanged();
}

void ChatOverlayModel::setNotesSheetRecord(std::optional<MeetingRecord> record) {
    if (m_notesSheetRecord == record)
        return;
    m_notesSheetRecord = std::move(record);
    Q_EMIT notesSheetRecordChanged();
}

void ChatOverlayModel::setMeetingError(std::optional<QString> error, bool needsPermission) {
    const bool errorChanged = m_meetingError != error;
    const bool permissionChanged = m_meetingErrorNeedsPermission != needsPermission;
    m_meetingError = std::move(error);
    m_meetingErrorNeedsPermission = needsPermission;
    if (errorChanged)
        Q_EMIT meetingErrorChanged();
    if (permissionChanged)
        Q_EMIT meetingErrorNeedsPermissionChanged();
}

bool ChatOverlayModel::isMeetingOperationRunning(MeetingOperation operation) const {
    return m_meetingOperationRunning[int(operation)];
}

bool ChatOverlayModel::beginMeetingOperation(MeetingOperation operation) {
    if (m_meetingOperationRunning[int(operation)])
        return false;
    m_meetingOperationRunning[int(operation)] = true;
    return true;
}

void ChatOverlayModel::endMeetingOperation(MeetingOperation operation) {
    m_meetingOperationRunning[int(operation)] = false;
}

void ChatOverlayModel::showMeetingError(const QString& message, bool needsPermission) {
    setMeetingError(message, needsPermission);
    // Dropping the previous handle cancels its timer; the new one holds the model weakly.
    QPointer<ChatOverlayModel> self(this);
    m_meetingErrorTask = m_scheduler->callAfter(kMeetingErrorMs, [self] {
        if (self)
            self->setMeetingError(std::nullopt, false);
    });
}

} // namespace wobblefen
