// The transcript: the live bubble and the stored reply, when it scrolls to its end (and keeps it in
// sight as a card shortens it), and the error banner's buttons.
#include "ChatFixture.h"

#include "actions/ProposalManager.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

namespace wobblefen::test {
namespace {

class ChatViewTest : public ChatWidgetsTest {
protected:
    std::unique_ptr<QWidget> showView(bool reduceMotion) {
        auto root = makeRoot(Appearance::Light, {400, 300});
        ThemeEnvironment::setReduceMotion(root.get(), reduceMotion);
        view = new ChatView(*coordinator, model, root.get());
        view->resize(root->size());
        root->show();
        return root;
    }

    // Fills the history with replies long enough to scroll.
    void fillHistory() {
        for (int i = 0; i < 6; ++i)
            chat().addNote(
                QStringLiteral("Note %1: a line long enough to wrap in a narrow panel, twice.").arg(i),
                std::nullopt);
    }

    ChatOverlayModel model{scheduler};
    ChatView* view = nullptr;
};

TEST_F(ChatViewTest, TheLiveBubbleGrowsWithThePreviewAndGivesWayToTheStoredReply) {
    auto root = showView(true);
    EXPECT_FALSE(view->bannerStack()->isVisible()) << "no error, indicator or proposal: nothing above";
    server.replyStream(SseTranscript()
                           .text(QStringLiteral("Hello"))
                           .pause(300)
                           .text(QStringLiteral(" there, friend."))
                           .pause(300)
                           .done());
    chat().submit(QStringLiteral("hi"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->streamingBubble() != nullptr; }, 3000));
    MessageBubble* live = view->streamingBubble();
    EXPECT_EQ(live->objectName(), QStringLiteral("streamingBubble"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat().streamingPreview() == QStringLiteral("Hello"); }, 3000));
    EXPECT_TRUE(live->textView()->toPlainText().contains(QStringLiteral("Hello")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return chat().streamingPreview().endsWith(QStringLiteral("friend.")); }, 3000));
    EXPECT_EQ(view->streamingBubble(), live) << "the one live bubble is updated in place";
    EXPECT_TRUE(live->textView()->toPlainText().contains(QStringLiteral("Hello there, friend.")));

    waitForTurn();
    EXPECT_EQ(view->streamingBubble(), nullptr);
    ASSERT_EQ(view->bubbles().size(), 2);
    EXPECT_EQ(view->bubbles()[0]->message().text, QStringLiteral("hi"));
    EXPECT_TRUE(view->bubbles()[0]->isUser());
    EXPECT_EQ(view->bubbles()[1]->message().text, QStringLiteral("Hello there, friend."));
    EXPECT_EQ(view->bubbles()[1]->textView()->toPlainText(), QStringLiteral("Hello there, friend."));
}

TEST_F(ChatViewTest, ItScrollsToTheEndOnCountAndPreviewChangesOnlyAtOnceUnderReduceMotion) {
    auto root = showView(true);
    fillHistory();
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "a new message jumps to the end at once";

    // A change that keeps the count leaves the scroll position alone.
    bar->setValue(0);
    const int scrolls = view->scrollsToEnd();
    chat().reload();
    EXPECT_EQ(view->scrollsToEnd(), scrolls);
    chat().clearLastError();
    EXPECT_EQ(bar->value(), 0);

    // Streamed text scrolls too.
    server.replyStream(SseTranscript().text(QStringLiteral("Sure.")).pause(200).done());
    chat().submit(QStringLiteral("one more"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat().streamingPreview() == QStringLiteral("Sure."); }, 3000));
    EXPECT_EQ(bar->value(), bar->maximum());
    waitForTurn();
}

TEST_F(ChatViewTest, WithMotionTheScrollIsAnimatedAndTheFirstShowingJumpsToTheEndLater) {
    fillHistory();
    auto root = showView(false);
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view->scrollsToEnd(), 0);
    QTest::qWait(ChatView::kFirstScrollDelayMs + 100);
    EXPECT_EQ(view->scrollsToEnd(), 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(0);
    chat().addNote(QStringLiteral("and another"), std::nullopt);
    EXPECT_LT(bar->value(), bar->maximum()) << "animated, not a jump";
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 1000));
}

TEST_F(ChatViewTest, ACardShorteningTheTranscriptKeepsItsEndInSightOnlyWhenItWasInSight) {
    auto root = showView(true);
    fillHistory();
    QScrollArea* transcript = view->transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum());
    const auto propose = [this](const QString& name) {
        RuleProposal p;
        p.id = QUuid::createUuid();
        p.proposalId = name.toLower();
        p.kind = RuleProposal::Kind::rule;
        p.name = name;
        p.createdAt = at("2025-03-07T09:00:00Z");
        coordinator->proposals().registerProposal(p);
        coordinator->refresh();
    };
    const auto shortened = [transcript](int height) {
        return QTest::qWaitFor([&] { return transcript->height() < height; }, 2000);
    };

    // The newest note in sight, a card comes: the note stays in sight, all of it.
    const int scrolls = view->scrollsToEnd();
    int height = transcript->height();
    propose(QStringLiteral("No feeds"));
    ASSERT_TRUE(shortened(height));
    EXPECT_EQ(bar->value(), bar->maximum());
    const QWidget* newest = view->bubbles().last();
    const QRect shown(newest->mapTo(transcript->viewport(), QPoint(0, 0)), newest->size());
    EXPECT_LE(shown.bottom(), transcript->viewport()->height()) << "the newest reply is not cut off";
    EXPECT_EQ(view->scrollsToEnd(), scrolls) << "not a scroll to the end of its own";

    // Read further up, a second card leaves the position alone.
    bar->setValue(0);
    height = transcript->height();
    propose(QStringLiteral("No games"));
    ASSERT_TRUE(shortened(height));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ChatViewTest, TheErrorBannerRetriesAndDismisses) {
    auto root = showView(true);
    server.replyStatus(500, R"({"error":{"message":"down"}})");
    server.replyStatus(500, R"({"error":{"message":"down"}})");
    chat().submit(QStringLiteral("hello?"), false);
    waitForTurn();
    ASSERT_TRUE(chat().lastError());
    auto* banner = view->findChild<QWidget*>("chatErrorBanner");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisible());

    // Retry runs the request again, without recording the message twice.
    server.replyStream(SseTranscript().text(QStringLiteral("Back now.")).done());
    const int requests = int(server.requests().size());
    QTest::mouseClick(view->findChild<QAbstractButton*>("chatRetryButton"), Qt::LeftButton);
    waitForTurn();
    EXPECT_EQ(server.requests().size(), requests + 1);
    EXPECT_EQ(chatTexts(), (QStringList{QStringLiteral("hello?"), QStringLiteral("Back now.")}));
    EXPECT_FALSE(chat().lastError());
    EXPECT_FALSE(view->findChild<QWidget*>("chatErrorBanner"));

    // A new failure, dismissed.
    server.replyStatus(500, "{}");
    server.replyStatus(500, "{}");
    chat().submit(QStringLiteral("again?"), false);
    waitForTurn();
    ASSERT_TRUE(view->findChild<QAbstractButton*>("chatDismissErrorButton"));
    QTest::mouseClick(view->findChild<QAbstractButton*>("chatDismissErrorButton"), Qt::LeftButton);
    EXPECT_FALSE(chat().lastError());
    EXPECT_FALSE(view->findChild<QWidget*>("chatErrorBanner"));
}

} // namespace
} // namespace wobblefen::test
