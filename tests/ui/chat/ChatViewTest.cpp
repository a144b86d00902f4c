// The transcript: the live bubble and the stored reply, when it scrolls to its end (and keeps it in
// sight as a card shortens it), and the error banner's buttons.
#include "ChatFixture.h"
#include "GuiThreadWatch.h"

#include "actions/ProposalManager.h"
#include "support/FakeScreenCapturer.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProposalCard.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/StampedButton.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextEdit>
#include <QWheelEvent>

#include <functional>
#include <memory>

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

// A reply of about `characters` characters in deltas of a word or two, a paragraph break now and
// then, sent in writes of 200 deltas as fast as the loopback goes; its end waits until `shownWhole`
// holds.
SseTranscript longReply(int characters, QString& whole, std::function<bool()> shownWhole) {
    static const QStringList words{QStringLiteral("the "),    QStringLiteral("essay "),
                                   QStringLiteral("is due "), QStringLiteral("on Friday, "),
                                   QStringLiteral("and "),    QStringLiteral("bio "),
                                   QStringLiteral("lab. ")};
    SseTranscript transcript;
    whole.clear();
    for (int i = 0; whole.size() < characters; ++i) {
        const QString delta = i % 150 == 149 ? QStringLiteral("\n\n") : words[i % words.size()];
        whole += delta;
        transcript.text(delta);
        if (i % 200 == 199)
            transcript.pause(0);
    }
    whole += QStringLiteral("Done.");
    return transcript.text(QStringLiteral("Done.")).pauseUntil(std::move(shownWhole)).done();
}

// Runs the event loop until `done`, and gives the longest time it went without serving a 5 ms
// timer meanwhile (the longest the window could not answer).
template <typename Done> qint64 longestStallUntil(Done done, int timeoutMs) {
    return longestStall([] {}, std::function<bool()>(done), timeoutMs);
}

TEST_F(ChatViewTest, ALongStreamedReplyLeavesTheWindowAnsweringAndIsShownWhole) {
    auto root = showView(false);
    root->resize(400, 600);
    // The reply ends once the live bubble has shown all of it, however long a busy machine takes. (The
    // server may ask after the test has ended.)
    const auto reply = std::make_shared<QString>();
    const auto liveWhole = [reply, shown = QPointer<ChatView>(view)] {
        MessageBubble* live = shown ? shown->streamingBubble() : nullptr;
        return live && live->textView()->toPlainText() == *reply + MessageBubble::typingCursor();
    };
    server.replyStream(longReply(60'000, *reply, liveWhole));
    const QString& whole = *reply;

    // The same run's measure of the machine: the whole reply drawn once in a bubble of its own, in
    // the GUI thread's own time as the stall is.
    OwnTime once;
    once.start();
    {
        MessageBubble reference(ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, whole,
                                            QDateTime::currentDateTimeUtc(), false),
                                false);
        reference.resize(view->transcript()->viewport()->width(), 100);
        reference.heightForWidth(reference.width());
        reference.sizeHint();
        render(reference);
    }
    const qint64 drawnOnce = once.elapsed();

    chat().submit(QStringLiteral("tell me everything"), false);
    // The stream is all there, and the live bubble, before the reply is stored.
    const qint64 stall = longestStallUntil(liveWhole, 90'000);
    ASSERT_TRUE(view->streamingBubble());
    const QString live = view->streamingBubble()->textView()->toPlainText();
    EXPECT_TRUE(live == whole + MessageBubble::typingCursor())
        << "the live bubble shows " << live.size() << " of " << whole.size() << " characters";
    EXPECT_LT(stall, 250 + 4 * drawnOnce)
        << "the window went " << stall << " ms without answering; drawing the reply once takes " << drawnOnce
        << " ms";

    waitForTurn();
    ASSERT_EQ(view->bubbles().size(), 2);
    EXPECT_TRUE(view->bubbles()[1]->textView()->toPlainText() == whole) << "the stored reply is whole";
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
    QElapsedTimer sinceShown;
    sinceShown.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->firstScrollPending(); }, 10'000));
    EXPECT_GE(sinceShown.elapsed(), ChatView::kFirstScrollDelayMs - 10);
    EXPECT_EQ(view->scrollsToEnd(), 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    chat().addNote(QStringLiteral("and another"), std::nullopt);
    EXPECT_LT(bar->value(), bar->maximum()) << "animated, not a jump";
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 1000));
}

TEST_F(ChatViewTest, ACardShorteningTheTranscriptKeepsItsEndInSightOnlyWhenItWasInSight) {
    auto root = showView(true);
    fillHistory();
    QScrollArea* transcript = view->transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    // Past the first showing's jump to the end, which would otherwise land amid the cards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->firstScrollPending(); }, 10'000));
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

// A rectangle of a scroll bar's parts, as its style draws it.
QRect scrollBarPart(const QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

void sendKey(QWidget* to, Qt::Key key) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &event);
    }
}

struct ReaderMove {
    const char* name;
    std::function<void(QScrollArea*)> move;

    friend void PrintTo(const ReaderMove& move, std::ostream* out) { *out << move.name; }
};

const ReaderMove kReaderMoves[] = {
    {"WheelUp",
     [](QScrollArea* transcript) {
         const QPointF at = transcript->viewport()->rect().center();
         QWheelEvent wheel(at, transcript->viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(transcript->viewport(), &wheel);
     }},
    {"HandleDraggedUp",
     [](QScrollArea* transcript) {
         QScrollBar* bar = transcript->verticalScrollBar();
         const QPoint grip = scrollBarPart(bar, QStyle::SC_ScrollBarSlider).center();
         sendMouse(bar, QEvent::MouseButtonPress, grip, Qt::LeftButton);
         for (int up = 10; up <= 40; up += 10)
             sendMouse(bar, QEvent::MouseMove, grip - QPoint(0, up), Qt::LeftButton);
         sendMouse(bar, QEvent::MouseButtonRelease, grip - QPoint(0, 40), Qt::NoButton);
     }},
    {"TrackClickedAbove",
     [](QScrollArea* transcript) {
         QScrollBar* bar = transcript->verticalScrollBar();
         const QPoint above = scrollBarPart(bar, QStyle::SC_ScrollBarSubPage).center();
         sendMouse(bar, QEvent::MouseButtonPress, above, Qt::LeftButton);
         sendMouse(bar, QEvent::MouseButtonRelease, above, Qt::NoButton);
     }},
    {"PageUp", [](QScrollArea* transcript) { sendKey(transcript, Qt::Key_PageUp); }},
    {"ArrowUp", [](QScrollArea* transcript) { sendKey(transcript, Qt::Key_Up); }},
};

class ChatViewReaderMoveTest : public ChatViewTest, public ::testing::WithParamInterface<ReaderMove> {};

// Read up within the half second before the first showing's jump to the end, every way a reader
// moves the transcript: they stay where they went.
TEST_P(ChatViewReaderMoveTest, AReaderWhoMovesBeforeTheFirstScrollKeepsTheirPlace) {
    auto root = showView(true);
    fillHistory();
    // Laid out and the scroll bar shown, without running the timers of the event loop.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    QScrollArea* transcript = view->transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    ASSERT_TRUE(view->firstScrollPending());
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum());
    const int scrolls = view->scrollsToEnd();

    GetParam().move(transcript);
    const int place = bar->value();
    ASSERT_LT(place, bar->maximum()) << "the move did not move the transcript";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->firstScrollPending(); }, 10'000));
    EXPECT_EQ(bar->value(), place) << "pulled back down";
    EXPECT_EQ(view->scrollsToEnd(), scrolls);
}

INSTANTIATE_TEST_SUITE_P(EveryMove, ChatViewReaderMoveTest, ::testing::ValuesIn(kReaderMoves),
                         [](const ::testing::TestParamInfo<ReaderMove>& info) { return info.param.name; });

// The view's own moves before the first showing's jump (an animated scroll to a new message, the
// end kept in sight as a card shortens the transcript) are not the reader's: the jump still comes.
TEST_F(ChatViewTest, TheViewsOwnMovesBeforeTheFirstScrollLeaveItToCome) {
    fillHistory();
    auto root = showView(false);
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    ASSERT_TRUE(view->firstScrollPending());
    chat().addNote(QStringLiteral("and another"), std::nullopt);
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("no-feeds");
    p.kind = RuleProposal::Kind::rule;
    p.name = QStringLiteral("No feeds");
    p.createdAt = at("2025-03-07T09:00:00Z");
    coordinator->proposals().registerProposal(p);
    coordinator->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 5000));
    const int scrolls = view->scrollsToEnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->firstScrollPending(); }, 10'000));
    EXPECT_EQ(view->scrollsToEnd(), scrolls + 1) << "the first showing's jump was left out";
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A save that fails shows in the same banner, which then offers no retry: asking the model again mends
// no save, and would send the last message twice.
TEST_F(ChatViewTest, AFailedSaveShowsInTheBannerWithoutARetry) {
    auto root = showView(true);
    QFile::remove(dir.file(QStringLiteral("chat.json")));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("chat.json/taken"))));
    chat().addNote(QStringLiteral("noted"), std::nullopt);
    QWidget* banner = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (banner = view->findChild<QWidget*>("chatErrorBanner")); }, 10'000));
    auto* rurezBanner = qobject_cast<RurezBanner*>(banner);
    ASSERT_TRUE(rurezBanner);
    const QString shown = rurezBanner->messageText()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Couldn't save chat: ")) &&
                shown.contains(QStringLiteral("chat.json")))
        << shown.toStdString();
    EXPECT_FALSE(banner->findChild<QAbstractButton*>("chatRetryButton"));
    QTest::mouseClick(banner->findChild<QAbstractButton*>("chatDismissErrorButton"), Qt::LeftButton);
    EXPECT_FALSE(chat().lastError());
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

// A window name with no place to break, in the capture indicator above a card, at the panel's
// smallest width: the indicator wraps inside the banners, and the card's buttons stay in the view.
TEST_F(ChatViewTest, ALongWindowNameInTheCaptureIndicatorKeepsTheBannersInsideTheView) {
    auto root = showView(true);
    root->resize(440, 420);
    view->resize(root->size());
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("feeds");
    p.kind = RuleProposal::Kind::rule;
    p.name = QStringLiteral("No feeds while studying");
    p.createdAt = at("2025-03-07T09:00:00Z");
    coordinator->proposals().registerProposal(p);
    coordinator->refresh();
    const QString name =
        QStringLiteral("Firefox window: https://video.example.org/watch?v=") + QString(60, u'x');
    auto capturer = std::make_shared<FakeScreenCapturer>();
    capturer->enqueue(FakeScreenCapturer::screenshot(name));
    environment->screenCapturer = capturer;
    environment->visionModel = environment->mainModel;
    server.replyStream(SseTranscript().text(QStringLiteral("Looking")).pause(3000).done());
    chat().submit(QStringLiteral("What's on my screen?"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat().captureIndicator() == name; }, 3000));
    QTest::qWait(50);

    const QWidget* viewport = view->bannerScroll()->viewport();
    auto* text = view->findChild<ClampedText*>(QStringLiteral("captureIndicatorText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), name);
    EXPECT_EQ(text->visibleLineCount(), text->lineCount(text->width()));
    EXPECT_GT(text->visibleLineCount(), 1);
    EXPECT_LE(view->bannerStack()->width(), viewport->width());
    saveShot(*root, QStringLiteral("capture-indicator-long-name"), Appearance::Light);
    ASSERT_EQ(view->proposalCards().size(), 1);
    for (QWidget* button : view->proposalCards().first()->buttons()) {
        const QRect r(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_GE(r.left(), 0);
        EXPECT_LT(r.right(), viewport->width()) << button->objectName().toStdString();
    }
    chat().cancelStreaming();
}

} // namespace
} // namespace wobblefen::test
