// A meeting recorded and finished through the chat panel's source shows its card in the
// transcript; viewing opens the notes sheet, dismissing removes the card but keeps the meeting.
#include "MeetingNotesFixture.h"

#include "support/RunTask.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/meetings/MeetingNotesCard.h"

#include <QAbstractButton>
#include <QTest>

using namespace wobblefen;
using namespace wobblefen::test;

TEST_F(MeetingNotesControlTest, AMeetingFinishedFromThePanelShowsItsCardInTheTranscript) {
    CoordinatorPanelSource source(*coordinator);
    ChatOverlayModel model;
    ChatView transcript(*coordinator, model);
    EXPECT_FALSE(transcript.meetingCard());

    const std::optional<MeetingStartFailure> failed =
        runTask(source.startMeetingNotes(CaptureTarget::zoomMeeting));
    ASSERT_FALSE(failed);
    EXPECT_EQ(source.notesProgress().state, PanelNotesProgress::State::recording);
    recordAndAnswer();
    runTask(source.stopMeetingNotes(false));

    ASSERT_TRUE(coordinator->completedMeeting());
    MeetingNotesCard* card = transcript.meetingCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->objectName(),
              QStringLiteral("meeting-notes-") +
                  coordinator->completedMeeting()->id.toString(QUuid::WithoutBraces).toUpper());

    auto* view = card->findChild<QAbstractButton*>(QStringLiteral("meetingNotesViewButton"));
    auto* dismiss = card->findChild<QAbstractButton*>(QStringLiteral("meetingNotesDismissButton"));
    ASSERT_TRUE(view && dismiss);
    view->click();
    ASSERT_TRUE(model.notesSheetRecord());
    EXPECT_EQ(model.notesSheetRecord()->id, coordinator->completedMeeting()->id);
    dismiss->click();
    EXPECT_FALSE(coordinator->completedMeeting());
    EXPECT_FALSE(transcript.meetingCard());
    EXPECT_EQ(coordinator->meetingRecords().size(), 1);

    // A window that is not there is the panel's "window not found".
    streaming->windows = QList<WindowStreaming::Window>();
    const std::optional<MeetingStartFailure> missing =
        runTask(source.startMeetingNotes(CaptureTarget::zoomMeeting));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, MeetingStartFailure::Kind::windowNotFound);
}
