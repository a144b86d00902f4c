// The meeting-notes operations the controls start, and the texts of a failed start.
#include "ui/chat/MeetingNotesControls.h"

#include "core/Error.h"
#include "ui/chat/ChatOverlayModel.h"

namespace wobblefen {

using namespace Qt::StringLiterals;
using Operation = ChatOverlayModel::MeetingOperation;

namespace {

// Awaits an operation the model has begun, then ends it; its outcome shows through the published
// progress.
QCoro::Task<void> finish(QPointer<ChatOverlayModel> model, Operation operation, QCoro::Task<void> work) {
    try {
        co_await work;
    } catch (...) {
    }
    if (model)
        model->endMeetingOperation(operation);
}

} // namespace

namespace MeetingNotesOperations {

QString failureText(const MeetingStartFailure& failure) {
    switch (failure.kind) {
    case MeetingStartFailure::Kind::windowNotFound:
        return failure.target == CaptureTarget::zoomMeeting
                   ? u"Zoom meeting window not found"_s
                   : u"No browser window found \u2014 open the video in its own window"_s;
    case MeetingStartFailure::Kind::permissionDenied:
        return u"Screen Recording permission is not granted. Enable it in System Settings > Privacy & "
               u"Security > Screen Recording."_s;
    case MeetingStartFailure::Kind::streamFailed:
    case MeetingStartFailure::Kind::other:
        return failure.message;
    }
    return failure.message;
}

bool failureNeedsPermission(const MeetingStartFailure& failure) {
    return failure.kind == MeetingStartFailure::Kind::permissionDenied;
}

CaptureTarget usableTarget(CaptureTarget current, const ChatPanelSource::Availability& availability) {
    if (availability.value(current, true))
        return current;
    if (availability.value(CaptureTarget::zoomMeeting, true))
        return CaptureTarget::zoomMeeting;
    if (availability.value(CaptureTarget::youtubeTab, false))
        return CaptureTarget::youtubeTab;
    return current;
}

QCoro::Task<void> start(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model) {
    if (!source || !model || !model->beginMeetingOperation(Operation::start))
        co_return;
    const CaptureTarget target = model->meetingTarget();
    std::optional<MeetingStartFailure> failure;
    try {
        failure = co_await source->startMeetingNotes(target);
    } catch (const std::exception&) {
        failure = MeetingStartFailure{MeetingStartFailure::Kind::other, target,
                                      describeException(std::current_exception())};
    }
    if (!model)
        co_return;
    model->endMeetingOperation(Operation::start);
    if (failure)
        model->showMeetingError(failureText(*failure), failureNeedsPermission(*failure));
}

QCoro::Task<void> stop(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model, bool discard) {
    if (!source || !model || !model->beginMeetingOperation(Operation::stop))
        co_return;
    co_await finish(model, Operation::stop, source->stopMeetingNotes(discard));
}

QCoro::Task<void> resume(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model) {
    if (!source || !model || !model->beginMeetingOperation(Operation::resume))
        co_return;
    co_await finish(model, Operation::resume, source->resumeMeetingNotes());
}

} // namespace MeetingNotesOperations

} // namespace wobblefen
