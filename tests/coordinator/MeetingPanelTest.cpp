// A meeting recorded and finished through the chat panel's source shows its card in the
// transcript, after a reply still streaming; viewing opens the notes sheet, dismissing removes the
// card but keeps the meeting. Without a notes backend the button says at once that notes are not
// available, and records nothing.
#include "MeetingNotesFixture.h"

#include "chat/ChatService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "notes/NoteTakerError.h"
#include "support/FakeMonotonicClock.h"
#include "support/RunTask.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/chat/MeetingNotesControls.h"
#include "ui/chat/MessageBubble.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/meetings/MeetingNotesCard.h"

#include <QAbstractButton>
#include <QDir>
#include <QLayout>
#include <QScrollArea>
#include <QSet>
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

TEST_F(MeetingNotesControlTest, WithoutANotesBackendTheButtonSaysAtOnceThatNotesAreNotAvailable) {
    const QString notAvailable = NoteTakerError::notConfigured().description();
    CoordinatorPanelSource source(*coordinator);
    ChatOverlayModel model;
    FakeMonotonicClock clock;
    ChatOverlayView panel(*coordinator, source, model, clock);
    panel.resize(480, 608);
    panel.show();
    MeetingNotesButton* button = panel.meetingNotesButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Take meeting notes (Zoom or browser video)"));

    // The shipped deployment: no backend address at all; the panel hears it at the next refresh.
    writeMarket(QString(), QString(), QString(), QString());
    coordinator->refresh();
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), notAvailable);

    button->click();
    // Said on the press, with no question before it.
    EXPECT_FALSE(model.showMeetingStartConfirm());
    auto* start = button->findChild<QAbstractButton*>(QStringLiteral("meetingStartButton"));
    EXPECT_FALSE(start && start->isVisible());
    ASSERT_TRUE(model.meetingError().has_value());
    EXPECT_EQ(*model.meetingError(), notAvailable);
    auto* banner = panel.statusStrip()->findChild<RurezBanner*>(QStringLiteral("meetingErrorBanner"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->message(), notAvailable);
    // Nothing was recorded or sent.
    QTest::qWait(50);
    EXPECT_FALSE(streaming->isStreaming());
    EXPECT_EQ(source.notesProgress().state, PanelNotesProgress::State::idle);
    EXPECT_EQ(notes.requestCount(), 0);

    // A backend named again: the button asks as before.
    writeMarket(notes.url().toString(), QString(), QString(), QString());
    coordinator->refresh();
    EXPECT_EQ(button->toolTip(), QStringLiteral("Take meeting notes (Zoom or browser video)"));
}

TEST_F(MeetingNotesControlTest, AReplyStreamingBesideAFinishedMeetingComesBeforeItsCard) {
    CoordinatorPanelSource source(*coordinator);
    ChatOverlayModel model;
    ChatView transcript(*coordinator, model);
    ASSERT_FALSE(runTask(source.startMeetingNotes(CaptureTarget::zoomMeeting)));
    recordAndAnswer();
    runTask(source.stopMeetingNotes(false));
    ASSERT_TRUE(transcript.meetingCard());

    // A model that takes the question and has not answered yet.
    server.reply(ScriptedResponse::silent());
    coordinator->setMainProviderOverride(
        std::make_shared<OpenAICompatibleProvider>(LLMConfiguration{.providerName = QStringLiteral("test"),
                                                                    .baseURL = server.baseURL(),
                                                                    .modelID = QStringLiteral("test-model"),
                                                                    .apiKey = QStringLiteral("sk-test")},
                                                   &coordinator->network()));
    coordinator->chat().submit(QStringLiteral("What did we decide?"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcript.streamingBubble() != nullptr; }, 4000));

    // Messages, the live bubble, the meeting card, the end: in that order.
    QLayout* column = transcript.transcript()->widget()->layout();
    ASSERT_FALSE(transcript.bubbles().isEmpty());
    const int lastMessage = column->indexOf(transcript.bubbles().constLast());
    const int live = column->indexOf(transcript.streamingBubble());
    const int card = column->indexOf(transcript.meetingCard());
    const int end = column->indexOf(transcript.endMarker());
    EXPECT_LT(lastMessage, live);
    EXPECT_LT(live, card);
    EXPECT_LT(card, end);
}

// The panel of the shipped configuration (no backend, no model) after a first message and a
// meeting start, in the light and the dark theme; with WOBBLEFEN_SCREENSHOT_DIR set the pictures
// are saved there for a look.
TEST_F(MeetingNotesControlTest, ThePanelWithNothingSetUpInLightAndDark) {
    writeMarket(QString(), QString(), QString(), QString());
    coordinator = make();
    CoordinatorPanelSource source(*coordinator);
    ChatOverlayModel model;
    FakeMonotonicClock clock;
    ChatOverlayView panel(*coordinator, source, model, clock);
    panel.resize(480, 608);
    panel.show();
    coordinator->chat().submit(QStringLiteral("hello?"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->chat().lastError().has_value(); }, 4000));
    ASSERT_TRUE(runTask(source.startMeetingNotes(CaptureTarget::zoomMeeting)));
    model.showMeetingError(NoteTakerError::notConfigured().description(), false);

    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ThemeEnvironment::setAppearance(&panel, appearance);
        QTest::qWait(50);
        const QImage image = panel.grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 40) << "an empty render";
        if (!folder.isEmpty())
            EXPECT_TRUE(image.save(
                QDir(folder).filePath(QStringLiteral("panel-nothing-set-up-%1.png")
                                          .arg(appearance == Appearance::Dark ? QStringLiteral("dark")
                                                                              : QStringLiteral("light")))));
    }
}
