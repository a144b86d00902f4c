// The conversation drawn whole, in the light and the dark theme: the transcript with its banners,
// cards and bubbles above the input row. Fails on an empty render; with WOBBLEFEN_SCREENSHOT_DIR
// set it also saves the pictures there for a look.
#include "ChatFixture.h"

#include "actions/ProposalManager.h"
#include "support/FakeScreenCapturer.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ProposalCard.h"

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

int colourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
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
        QTest::qWait(ChatView::kFirstScrollDelayMs + 50);

        ASSERT_EQ(view->proposalCards().size(), 2);
        const QImage image = render(*root);
        EXPECT_GT(colourCount(image), 20) << "an empty render";
        saveShot(*root, name, appearance);

        // Every card keeps its texts and buttons inside itself.
        for (ProposalCard* card : view->proposalCards())
            for (QWidget* child : card->findChildren<QWidget*>())
                if (child->isVisible())
                    EXPECT_TRUE(card->rect().contains(child->mapTo(card, child->rect().bottomRight())))
                        << child->objectName().toStdString();
    }
}

} // namespace
} // namespace wobblefen::test
