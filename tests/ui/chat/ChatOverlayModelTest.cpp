// The chat panel's shared model: its starting state, and the meeting error that only the latest
// call's timer clears.
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/RurezDockHostView.h"

#include "support/FakeScheduler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

TEST(ChatOverlayModelTest, AFreshModelShowsNothingAndChoosesZoom) {
    ChatOverlayModel model(std::make_shared<FakeScheduler>());
    EXPECT_FALSE(model.collapsed());
    EXPECT_EQ(model.openCount(), 0);
    EXPECT_FALSE(model.hostView);
    EXPECT_FALSE(model.dockScreenRect);
    EXPECT_FALSE(model.showMeetingStartConfirm());
    EXPECT_FALSE(model.showMeetingFinishConfirm());
    EXPECT_EQ(model.meetingTarget(), CaptureTarget::zoomMeeting);
    EXPECT_FALSE(model.meetingError());
    EXPECT_FALSE(model.meetingErrorNeedsPermission());
    EXPECT_FALSE(model.notesSheetRecord());
}

TEST(ChatOverlayModelTest, TheMeetingErrorClearsSixSecondsAfterTheLatestCall) {
    auto scheduler = std::make_shared<FakeScheduler>();
    ChatOverlayModel model(scheduler);
    QSignalSpy errorChanges(&model, &ChatOverlayModel::meetingErrorChanged);

    model.showMeetingError(QStringLiteral("Zoom meeting window not found"), true);
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(scheduler->pending().front()->delayMs, 6000);

    // Four seconds later a second error replaces the first at once, without the permission button.
    model.showMeetingError(QStringLiteral("Meeting capture failed: gone"), false);
    EXPECT_EQ(model.meetingError(), QStringLiteral("Meeting capture failed: gone"));
    EXPECT_FALSE(model.meetingErrorNeedsPermission());
    // The first call's timer is cancelled: six seconds after the first call nothing clears it.
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_EQ(scheduler->requestedDelays(), (std::vector<qint64>{6000, 6000}));

    // Six seconds after the second call it clears.
    ASSERT_TRUE(scheduler->runNext());
    EXPECT_FALSE(model.meetingError());
    EXPECT_FALSE(model.meetingErrorNeedsPermission());
    EXPECT_EQ(errorChanges.size(), 3);
    EXPECT_FALSE(scheduler->runNext());

    // The same text again restarts the six seconds.
    model.showMeetingError(QStringLiteral("again"), false);
    model.showMeetingError(QStringLiteral("again"), false);
    EXPECT_EQ(scheduler->pending().size(), 1u);
}

TEST(ChatOverlayModelTest, AReleasedModelLeavesNoTimerActingOnIt) {
    auto scheduler = std::make_shared<FakeScheduler>();
    {
        ChatOverlayModel model(scheduler);
        model.showMeetingError(QStringLiteral("x"), true);
    }
    EXPECT_FALSE(scheduler->runNext());
}

TEST(ChatOverlayModelTest, PublishedFieldsSignalTheirChanges) {
    ChatOverlayModel model(std::make_shared<FakeScheduler>());
    QSignalSpy opens(&model, &ChatOverlayModel::openCountChanged);
    QSignalSpy targets(&model, &ChatOverlayModel::meetingTargetChanged);
    model.setOpenCount(model.openCount() + 1);
    model.setMeetingTarget(CaptureTarget::youtubeTab);
    EXPECT_EQ(opens.size(), 1);
    EXPECT_EQ(targets.size(), 1);
}

} // namespace
} // namespace wobblefen::test
