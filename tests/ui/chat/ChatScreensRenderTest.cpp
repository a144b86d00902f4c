// The conversation drawn whole, in the light and the dark theme: the transcript with its banners,
// cards and bubbles above the input row. Fails on an empty render; with WOBBLEFEN_SCREENSHOT_DIR
// set it also saves the pictures there for a look.
#include "ChatFixture.h"

#include "FakeChatPanelSource.h"
#include "actions/ProposalManager.h"
#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "support/FakeScreenCapturer.h"
#include "support/ImageColours.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MeetingNotesControls.h"
#include "ui/chat/ProposalCard.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/pet/RurezView.h"

#include <QSet>
#include <QVBoxLayout>

namespace wobblefen::test {
namespace {

class ChatScreensRenderTest : public ChatWidgetsTest {
protected:
    // The transcript over the input row as the panel stacks them, in both themes.
    void renderBoth(const QString& name);
};

RuleProposal pending(RuleProposal::Kind kind, const QString& name) {
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = name.toLower().replace(u' ', u'-');
    p.kind = kind;
    p.name = name;
    p.createdAt = at("2025-03-07T09:00:00Z");
    return p;
}

TEST_F(ChatScreensRenderTest, TheConversationInLightAndDark) {
    RuleProposal event = pending(RuleProposal::Kind::calendarEvent, QStringLiteral("Dentist"));
    event.payload = ProposedCalendarEvent{
        QStringLiteral("Dentist"), at("2025-03-07T14:00:00Z"), at("2025-03-07T15:00:00Z"), {}, {}};
    coordinator->proposals().registerProposal(event);
    RuleProposal rule = pending(RuleProposal::Kind::rule, QStringLiteral("No feeds while studying"));
    rule.thresholdMinutes = 20;
    rule.cooldownMinutes = 30;
    coordinator->proposals().registerProposal(rule);
    coordinator->refresh();

    server.replyStatus(500, "{}");
    server.replyStatus(500, "{}");
    chat().submit(QStringLiteral("Can you put the dentist in my calendar for 3?"), false);
    waitForTurn();
    // A link longer than the bubble is wide wraps inside itself.
    chat().addNote(QStringLiteral("The booking page: https://dentist.example.com/appointments/confirm?"
                                  "token=3f9a1c77e0b24d5a9c18f6e2b7d40a55c3e91f08"),
                   std::nullopt);
    chat().addNote(
        QStringLiteral("Queued for your confirmation: Dentist \u2014 confirm it in the banner above."),
        std::nullopt);
    // First with the failed turn's error banner, then with a reply streaming.
    renderBoth(QStringLiteral("chat-error"));
    server.replyStream(
        SseTranscript().text(QStringLiteral("Still thinking about *that*")).pause(3000).done());
    // With a screenshot, so the capture indicator shows too.
    environment->screenCapturer = std::make_shared<FakeScreenCapturer>();
    environment->visionModel = environment->mainModel;
    chat().submit(QStringLiteral("What's on my screen?"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat().captureIndicator().has_value(); }, 3000));
    renderBoth(QStringLiteral("chat"));
    chat().cancelStreaming();
}

// The whole panel: header with the meeting button recording, a capture warning in the strip, the
// transcript and the input row with the mascot docked in its corner; then collapsed to its header,
// and the meeting start confirmation.
TEST_F(ChatScreensRenderTest, ThePanelInLightAndDark) {
    chat().addNote(QStringLiteral("Morning! Three things on today: the lab report, the dentist at 3, and "
                                  "a walk if the rain stops."),
                   std::nullopt);
    chat().addNote(QStringLiteral("Remind me about the report at noon?"), std::nullopt);
    FakeChatPanelSource source;
    source.accent = QStringLiteral("lavender");
    source.progress.state = PanelNotesProgress::State::recording;
    source.progress.elapsedSeconds = 754;
    source.progress.isTabMismatched = true;
    FakeMonotonicClock animationClock;
    FakeRandomSource random;
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ChatOverlayModel model(scheduler);
        auto root = makeRoot(appearance, {480, 608});
        ThemeEnvironment::setReduceMotion(root.get(), true);
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ChatOverlayView(*coordinator, source, model, animationClock, root.get());
        layout->addWidget(view);
        RurezView mascot(QRect(0, 0, 136, 132), animationClock, random);
        mascot.setSprite(MascotSprite::mouse());
        root->show();
        view->dockHost()->attachRurez(&mascot);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->chatView()->firstScrollPending(); }, 10000));

        // The docked mascot sits in the input row's corner, clipped at its bottom edge.
        const QRect host = view->dockHost()->geometry();
        EXPECT_EQ(host.left(), 10);
        EXPECT_EQ(host.bottom() + 1, view->inputRow()->height() + 4);
        EXPECT_EQ(view->inputView()->geometry().left(), ChatOverlayView::kInputLeading);
        EXPECT_EQ(view->header()->height(), 34);
        const QImage image = render(*root);
        EXPECT_GT(colourCount(image, 4), 20) << "an empty render";
        saveShot(*root, QStringLiteral("panel"), appearance);
        mascot.setParent(nullptr);

        model.setCollapsed(true);
        root->resize(480, 34 + view->statusStrip()->sizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_GT(colourCount(render(*root), 4), 3);
        saveShot(*root, QStringLiteral("panel-collapsed"), appearance);

        model.setCollapsed(false);
        source.progress = PanelNotesProgress{};
        Q_EMIT source.notesProgressChanged();
        source.foundAvailability = {{CaptureTarget::zoomMeeting, false}};
        model.setMeetingTarget(CaptureTarget::youtubeTab);
        model.setShowMeetingStartConfirm(true);
        QCoreApplication::processEvents();
        MeetingStartPopover* popover = view->meetingNotesButton()->startPopover();
        ASSERT_TRUE(popover->isVisible());
        EXPECT_GT(colourCount(render(*popover), 4), 5);
        for (QWidget* child : popover->findChildren<QWidget*>()) {
            if (child->isVisible()) {
                EXPECT_TRUE(popover->rect().contains(child->geometry())) << child->objectName().toStdString();
            }
        }
        saveShot(*popover, QStringLiteral("panel-start"), appearance);
        model.setShowMeetingStartConfirm(false);
        source.progress.state = PanelNotesProgress::State::recording;
        source.progress.elapsedSeconds = 754;
        source.progress.isTabMismatched = true;
    }
}

void ChatScreensRenderTest::renderBoth(const QString& name) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ChatOverlayModel model(scheduler);
        auto root = makeRoot(appearance, {440, 760});
        ThemeEnvironment::setReduceMotion(root.get(), true);
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* view = new ChatView(*coordinator, model, root.get());
        layout->addWidget(view, 1);
        auto* input = new ChatInputView(*coordinator, 1, root.get());
        input->setContentsMargins(12, 0, 0, 0);
        layout->addWidget(input);
        root->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->firstScrollPending(); }, 10000));

        ASSERT_EQ(view->proposalCards().size(), 2);
        const QImage image = render(*root);
        EXPECT_GT(colourCount(image, 4), 20) << "an empty render";
        saveShot(*root, name, appearance);

        // Every card keeps its texts and buttons inside itself.
        for (ProposalCard* card : view->proposalCards()) {
            for (QWidget* child : card->findChildren<QWidget*>()) {
                if (child->isVisible()) {
                    EXPECT_TRUE(card->rect().contains(child->mapTo(card, child->rect().bottomRight())))
                        << child->objectName().toStdString();
                }
            }
        }
    }
}

} // namespace
} // namespace wobblefen::test
