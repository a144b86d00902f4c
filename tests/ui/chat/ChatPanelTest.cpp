// The chat panel window as the shell drives it, offscreen on a 1600 by 1000 screen: where it opens,
// its grow and shrink, reopening while it closes, collapse and expand, the briefing at each opening,
// and the mascot's flights into and out of it.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"
#include "GuiThreadWatch.h"

#include "core/FreedMemory.h"
#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "support/ReplyPieces.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/chat/RurezDocking.h"
#include "ui/pet/RurezView.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <time.h>

namespace wobblefen::test {
namespace {

using Controller = ChatPanelController;

TEST(ChatPanelOpenFrameTest, ThePanelOpensOnThePetsCornerInsideTheScreen) {
    const QRect screen(0, 0, 1000, 600);
    const QRect pet(700, 40, 180, 190);
    struct Row {
        QRect pet;
        QSize size;
        std::optional<QRect> visible;
        QRect expected;
    };
    const QList<Row> rows{
        // The default size is cut to the screen less 24 on each axis.
        {QRect(0, 0, 180, 190), {480, 608}, screen, QRect(0, 0, 480, 576)},
        {pet, {2000, 2000}, screen, QRect(24, 24, 976, 576)},
        // Pushed in from the right and bottom edges, never past the left and top.
        {pet, {480, 400 + 100}, screen, QRect(520, 40, 480, 500)},
        {QRect(-50, 550, 180, 190), {480, 500}, screen, QRect(0, 100, 480, 500)},
        // A saved size under the minimum gives way to the default.
        {QRect(10, 10, 180, 190), {439, 700}, QRect(0, 0, 1600, 1000), QRect(10, 10, 480, 608)},
        {QRect(10, 10, 180, 190), {700, 419}, QRect(0, 0, 1600, 1000), QRect(10, 10, 480, 608)},
        // Without a screen: at the pet's corner, unclamped.
        {QRect(900, 700, 180, 190), {700, 800}, std::nullopt, QRect(900, 700, 700, 800)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Controller::openFrame(row.pet, row.size, row.visible), row.expected);
}

TEST(RurezDockingGeometryTest, TheDockTargetAndTheScaleCurves) {
    // 10 right of the panel's left edge, its bottom 4 below the panel's.
    EXPECT_EQ(RurezDocking::dockTarget(QRect(100, 50, 480, 600)), QRect(110, 522, 136, 132));
    EXPECT_DOUBLE_EQ(RurezDocking::scaleEase(0.5, true), 0.125);
    EXPECT_DOUBLE_EQ(RurezDocking::scaleEase(0.5, false), 0.875);
    EXPECT_DOUBLE_EQ(RurezDocking::scaleEase(1.4, true), 1);
}

class ChatPanelTest : public ChatWidgetsTest {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1600, 1000));
        pet = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        pet->setObjectName(QStringLiteral("petWindow"));
        pet->setGeometry(petHome);
        // The mascot lives in a container placed by hand to fill the window, as the shell's is.
        content = new QWidget(pet.get());
        content->setGeometry(QRect(QPoint(0, 0), petHome.size()));
        mascot = new RurezView(RurezDocking::petMascotRect(petHome.size()), animationClock, random, content);
        caption = new QLabel(content);
        caption->setGeometry(RurezDocking::petCaptionRect(petHome.size()));
        pet->show();
        RurezDocking::Pet parts{pet.get(),
                                content,
                                mascot,
                                caption,
                                [this] { return sizeScale; },
                                [this] { return petMinimized; }};
        docking = std::make_unique<RurezDocking>(parts, animationClock);
        makeController(true);
    }
    void makeController(bool placesWindows) {
        Controller::Shell shell;
        shell.petWindow = pet.get();
        shell.placesWindows = placesWindows;
        controller.reset();
        controller = std::make_unique<Controller>(*coordinator, source, animationClock, scheduler, shell,
                                                  docking.get());
        // As the shell does: a minimised pet comes back when the panel opens.
        QObject::connect(controller.get(), &Controller::opening, [this] {
            if (petMinimized) {
                petMinimized = false;
                pet->show();
            }
        });
        QObject::connect(controller.get(), &Controller::petRurezRequested, [this] { ++pets; });
    }
    void TearDown() override {
        source.holdOperations = false;
        source.release();
        controller.reset();
        docking.reset();
        pet.reset();
        ChatWidgetsTest::TearDown();
    }

    ChatPanel* panel() { return controller->panel(); }
    ChatOverlayModel& model() { return *controller->model(); }
    // Lets the running window animations end.
    // The animations run on the wall clock: on a busy machine they take longer than their length.
    void finishAnimations() {
        QTest::qWait(Controller::kOpenMs + 120);
        QDeadlineTimer deadline(10000);
        while ((controller->isAnimating() || docking->isFlying()) && !deadline.hasExpired())
            QTest::qWait(20);
    }
    void openAndSettle() {
        controller->showChatOverlay();
        finishAnimations();
    }

    const QRect petHome{1200, 100, 180, 190};
    FakeChatPanelSource source;
    FakeMonotonicClock animationClock;
    FakeRandomSource random;
    double sizeScale = 1;
    bool petMinimized = false;
    int pets = 0;
    std::unique_ptr<QWidget> pet;
    QWidget* content = nullptr;
    RurezView* mascot = nullptr;
    QLabel* caption = nullptr;
    std::unique_ptr<RurezDocking> docking;
    std::unique_ptr<Controller> controller;
};

TEST_F(ChatPanelTest, TheFirstOpeningGrowsFromThePetsCorner) {
    controller->showChatOverlay();
    const QRect target = controller->panelOpenFrame(Controller::kDefaultSize);
    EXPECT_EQ(target, QRect(1120, 100, 480, 608)); // pushed in from the screen's right edge
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_LT(panel()->width(), 480);
    EXPECT_EQ(panel()->windowTitle(), QStringLiteral("Wobblefen Chat"));
    EXPECT_TRUE(panel()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(model().openCount(), 1);
    finishAnimations();
    EXPECT_EQ(panel()->geometry(), target);
    EXPECT_DOUBLE_EQ(panel()->windowOpacity(), 1);
    EXPECT_EQ(panel()->minimumSize(), Controller::kMinSize);
    EXPECT_TRUE(controller->view()->inputView()->editor()->hasFocus());
    EXPECT_EQ(source.briefings, 1);
}

// Where the compositor places windows by their size (Wayland), the panel is mapped whole: it would
// be placed for the small square and grow past the screen's edge.
TEST_F(ChatPanelTest, WhereTheAppCannotPlaceWindowsThePanelOpensAtItsFullSizeWithoutGrowing) {
    makeController(false);
    const QRect target = controller->panelOpenFrame(Controller::kDefaultSize);
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        controller->showChatOverlay();
        EXPECT_TRUE(panel()->isVisible());
        EXPECT_EQ(panel()->geometry(), target);
        EXPECT_FALSE(controller->isAnimating());
        EXPECT_DOUBLE_EQ(panel()->windowOpacity(), 1);
        EXPECT_EQ(panel()->minimumSize(), Controller::kMinSize);
        finishAnimations();
        // The mascot still flies in.
        EXPECT_TRUE(docking->isDocked());
        EXPECT_EQ(panel()->geometry(), target);
        controller->dismissChatOverlay();
        finishAnimations();
        EXPECT_FALSE(panel()->isVisible());
    }
}

TEST_F(ChatPanelTest, EveryShowingCountsAndAsksForOneBriefingAtATime) {
    source.holdOperations = true;
    controller->showChatOverlay();
    controller->showChatOverlay();
    controller->showChatOverlay();
    EXPECT_EQ(model().openCount(), 3);
    // The first request still runs: the later openings start no second one.
    EXPECT_EQ(source.briefings, 1);
    EXPECT_TRUE(controller->isBriefingInFlight());
    source.release();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isBriefingInFlight());
    source.holdOperations = false;
    controller->showChatOverlay();
    EXPECT_EQ(source.briefings, 2);
}

TEST_F(ChatPanelTest, AResizedPanelReopensAtItsSize) {
    openAndSettle();
    panel()->setGeometry(200, 100, 700, 800);
    controller->dismissChatOverlay();
    EXPECT_TRUE(controller->isClosing());
    finishAnimations();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_DOUBLE_EQ(panel()->windowOpacity(), 1);
    openAndSettle();
    EXPECT_EQ(panel()->size(), QSize(700, 800));
    EXPECT_EQ(panel()->geometry().topLeft(), QPoint(900, 100));
}

TEST_F(ChatPanelTest, ReopeningWhileClosingKeepsItOpen) {
    openAndSettle();
    const QRect full = panel()->geometry();
    controller->dismissChatOverlay();
    QTest::qWait(100);
    controller->showChatOverlay();
    EXPECT_FALSE(controller->isClosing());
    EXPECT_EQ(panel()->geometry(), full);
    EXPECT_DOUBLE_EQ(panel()->windowOpacity(), 1);
    finishAnimations();
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->geometry(), full);
    EXPECT_EQ(model().openCount(), 2);
}

TEST_F(ChatPanelTest, TheWindowButtonsCloseWithTheAnimationAndKeepThePanel) {
    for (const char* name : {"chatPanelCloseButton", "chatPanelMinimizeButton", ""}) {
        openAndSettle();
        ChatPanel* before = panel();
        if (*name)
            QTest::mouseClick(panel()->findChild<QToolButton*>(QLatin1String(name)), Qt::LeftButton);
        else
            panel()->close(); // the window manager's close
        EXPECT_TRUE(controller->isClosing()) << name;
        finishAnimations();
        EXPECT_FALSE(panel()->isVisible());
        EXPECT_EQ(panel(), before);
    }
}

TEST_F(ChatPanelTest, CollapsingKeepsTheTopEdgeAndExpandingRestoresTheFrame) {
    openAndSettle();
    const QRect full = panel()->geometry();
    model().setCollapsed(true);
    EXPECT_EQ(panel()->geometry(), QRect(full.x(), full.y(), full.width(), Controller::kCollapsedHeight));
    EXPECT_FALSE(panel()->isResizable());
    model().setCollapsed(false);
    EXPECT_EQ(panel()->geometry(), full);
    EXPECT_TRUE(panel()->isResizable());
    EXPECT_EQ(panel()->minimumSize(), Controller::kMinSize);

    // Hidden while collapsed, it opens expanded at the saved size, resized once.
    model().setCollapsed(true);
    controller->dismissChatOverlay();
    finishAnimations();
    openAndSettle();
    EXPECT_FALSE(model().collapsed());
    EXPECT_EQ(panel()->size(), full.size());
    EXPECT_TRUE(panel()->isResizable());
    EXPECT_TRUE(controller->view()->chatView());
}

TEST_F(ChatPanelTest, TheMascotFliesIntoThePanelsCornerAndLands) {
    controller->showChatOverlay();
    const QRect target = controller->panelOpenFrame(Controller::kDefaultSize);
    EXPECT_TRUE(docking->isFlying());
    EXPECT_EQ(mascot->state().kind, RurezState::Kind::surprised);
    EXPECT_EQ(docking->preDockFrame(), petHome);
    // Half way the mascot has shrunk along p³.
    animationClock.advance(0.2);
    // The flight's next frame comes from a wall-clock timer: on a busy machine it is late.
    const double halfWay = 1 - 0.25 * 0.125;
    static_cast<void>(QTest::qWaitFor([&] { return std::abs(mascot->dockScale() - halfWay) < 1e-9; }, 5000));
    EXPECT_NEAR(mascot->dockScale(), halfWay, 1e-9);
    animationClock.advance(0.3);
    finishAnimations();
    // It flew to the corner of the panel's final frame, not of the square it grew from.
    EXPECT_EQ(pet->geometry(), RurezDocking::dockTarget(target));
    EXPECT_EQ(content->size(), RurezDocking::kTargetSize);
    EXPECT_TRUE(docking->isDocked());
    EXPECT_EQ(docking->landings(), 1);
    EXPECT_FALSE(pet->isVisible());
    EXPECT_EQ(mascot->parentWidget(), controller->view()->dockHost());
    EXPECT_EQ(mascot->state().kind, RurezState::Kind::idle);
    EXPECT_DOUBLE_EQ(mascot->dockScale(), 0.75);
    EXPECT_TRUE(controller->view()->dockHost()->isTweening()); // the landing bounce

    // A click on the docked mascot pets it.
    QTest::mouseClick(mascot, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(pets, 1);

    // Closing brings it home, growing back to 1 with the caption fading in.
    controller->dismissChatOverlay();
    EXPECT_FALSE(docking->isDocked());
    EXPECT_EQ(mascot->parentWidget(), content);
    EXPECT_TRUE(pet->isVisible());
    animationClock.advance(0.5);
    finishAnimations();
    EXPECT_EQ(pet->geometry(), petHome);
    EXPECT_DOUBLE_EQ(mascot->dockScale(), 1);
    EXPECT_EQ(mascot->geometry(), RurezDocking::petMascotRect(petHome.size()));
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(caption->graphicsEffect())->opacity(), 1);
}

TEST_F(ChatPanelTest, ClosingDuringTheFlightNeverLands) {
    controller->showChatOverlay();
    QTest::qWait(100);
    controller->dismissChatOverlay();
    animationClock.advance(1);
    finishAnimations();
    EXPECT_EQ(docking->landings(), 0);
    EXPECT_FALSE(docking->isDocked());
    EXPECT_EQ(mascot->parentWidget(), content);
    EXPECT_EQ(pet->geometry(), petHome);
    EXPECT_TRUE(pet->isVisible());
}

TEST_F(ChatPanelTest, OnlyTheLatestOfTwoFlightsLands) {
    openAndSettle();
    controller->resizeChatPanel(true); // undocks
    finishAnimations();
    model().setCollapsed(false);
    const QRect first(300, 100, 600, 700);
    const QRect second(400, 150, 600, 700);
    const int before = docking->landings();
    docking->dockRurez(first);
    const quint64 generation = docking->generation();
    // Without a frame while a flight runs: ignored.
    docking->dockRurez(std::nullopt);
    EXPECT_EQ(docking->generation(), generation);
    docking->dockRurez(second);
    finishAnimations();
    EXPECT_EQ(docking->landings(), before + 1);
    EXPECT_EQ(pet->geometry(), RurezDocking::dockTarget(second));
}

TEST_F(ChatPanelTest, CollapsingFliesTheMascotOutAndExpandingBackIn) {
    openAndSettle();
    ASSERT_TRUE(docking->isDocked());
    model().setCollapsed(true);
    EXPECT_FALSE(docking->isDocked());
    EXPECT_EQ(mascot->parentWidget(), content);
    finishAnimations();
    EXPECT_EQ(pet->geometry(), petHome);
    model().setCollapsed(false);
    finishAnimations();
    EXPECT_TRUE(docking->isDocked());
    EXPECT_EQ(docking->landings(), 2);
}

TEST_F(ChatPanelTest, WithThePetHiddenClosingUndocksWithoutShowingIt) {
    openAndSettle();
    petMinimized = true;
    controller->dismissChatOverlay();
    finishAnimations();
    EXPECT_FALSE(pet->isVisible());
    EXPECT_EQ(mascot->parentWidget(), content);
    EXPECT_FALSE(docking->isDocked());
}

TEST_F(ChatPanelTest, APanelTooShortIsRetriedThenLeftAlone) {
    openAndSettle();
    controller->resizeChatPanel(true);
    finishAnimations();
    model().setCollapsed(false);
    const quint64 generation = docking->generation();
    docking->dockRurez(QRect(100, 100, 480, 200));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(docking->generation(), generation);
    EXPECT_FALSE(docking->isFlying());
}

// The panel opened over a long history, and opened again: each time, half a second after it shows,
// the transcript is at its end. Nothing that moves it as it opens (its layout, a transcript built
// in place of the last one) counts as a reader's move, which would leave it where it opened.
TEST_F(ChatPanelTest, EachOpeningOverALongHistoryComesToItsEnd) {
    for (int i = 0; i < 12; ++i)
        chat().addNote(QStringLiteral("Note %1: a line long enough to wrap in the panel, twice over.").arg(i),
                       std::nullopt);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        controller->showChatOverlay();
        // The transcript built for this opening, its first scroll still to come: waited for below.
        const QPointer<ChatView> transcript = controller->view()->chatView();
        ASSERT_TRUE(transcript);
        ASSERT_TRUE(transcript->firstScrollPending());
        finishAnimations();
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcript && !transcript->firstScrollPending(); }, 10'000));
        ASSERT_EQ(controller->view()->chatView(), transcript.data());
        QScrollBar* bar = transcript->transcript()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        controller->dismissChatOverlay();
        finishAnimations();
    }
}

// The first reply of a fresh transcript, one paragraph in one piece, sent from the panel's field:
// the transcript ends at its end, though the scroll bar it brings narrows its text, and lengthens
// it, after the view went to its end.
TEST_F(ChatPanelTest, AOneParagraphReplyInOnePieceEndsInViewAsTheFirstReplyOfAFreshTranscript) {
    for (int characters : {3'000, 5'000, 8'000}) {
        SCOPED_TRACE(characters);
        // A new app over an empty history.
        TearDown();
        QFile::remove(dir.path() + QStringLiteral("/chat.json"));
        SetUp();
        ASSERT_TRUE(chat().messages().isEmpty());
        openAndSettle();
        QStringList pieces = replyPieces(ReplyShape::paragraph, characters);
        pieces << QStringLiteral("Done.");
        const QString whole = pieces.join(QString());
        server.replyStream(SseTranscript().text(whole).done());
        ChatTextEditor* editor = controller->view()->inputView()->editor();
        QTest::keyClicks(editor, QStringLiteral("and the rest?"));
        QTest::keyClick(editor, Qt::Key_Return);
        ChatView* transcript = controller->view()->chatView();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QList<MessageBubble*> bubbles = transcript->bubbles();
                return !chat().isBusy() && bubbles.size() == 2 && bubbles.last()->message().text == whole;
            },
            20'000));
        QTest::qWait(ChatTranscriptScroll::kScrollAnimationMs + 600);
        QScrollBar* bar = transcript->transcript()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "a reply longer than the panel";
        EXPECT_EQ(bar->value(), bar->maximum())
            << "the transcript rests " << bar->maximum() - bar->value() << " px short of its end";
        QWidget* end = transcript->endMarker();
        const int endInView = end->mapTo(transcript->transcript()->viewport(), QPoint(0, 0)).y();
        EXPECT_LE(endInView, transcript->transcript()->viewport()->height()) << "the end is out of sight";
    }
}

// A message of a million characters in the transcript, of each shape: the panel opens (growing from
// the pet's corner), is dragged wider and narrower, and opens again, with the window answering
// throughout, and the message comes to show whole. Before, each new width laid all of it out at
// once: the opening held the window 16 to 25 s, up to 7 s at a stretch.
class ChatPanelLongMessageTest : public ChatPanelTest, public ::testing::WithParamInterface<ReplyShape> {
protected:
    MessageBubble* longBubble(const QString& text) {
        if (!controller->view() || !controller->view()->chatView())
            return nullptr;
        for (MessageBubble* bubble : controller->view()->chatView()->bubbles()) {
            if (bubble->message().text.size() == text.size())
                return bubble;
        }
        return nullptr;
    }
};

TEST_P(ChatPanelLongMessageTest, TheWindowKeepsAnsweringAsThePanelOpensResizesAndReopens) {
    // A slice of layout is a few milliseconds; a second leaves a busy two-core machine room.
    constexpr qint64 kLongestStallMs = 1000;
    const QString text = replyPieces(GetParam(), 1'000'000).join(QString());
    // Among shorter messages, as a history is.
    chat().addNote(QStringLiteral("Here is the whole log you asked for."), std::nullopt);
    chat().addNote(text, std::nullopt);
    chat().addNote(QStringLiteral("That was long."), std::nullopt);
    const auto whole = [&] {
        MessageBubble* bubble = longBubble(text);
        return bubble && bubble->showsWholeText() && !controller->isAnimating() && !docking->isFlying();
    };

    const qint64 opening = longestStall([&] { controller->showChatOverlay(); }, whole, 90'000);
    ASSERT_TRUE(whole()) << "the message never showed whole";
    EXPECT_LT(opening, kLongestStallMs) << "opening held the window " << opening << " ms";
    EXPECT_TRUE(controller->view()->inputView()->editor()->hasFocus());

    // Dragged wider and back, a step a frame.
    const QRect opened = panel()->geometry();
    int step = 0;
    QTimer drag;
    drag.setInterval(16);
    QObject::connect(&drag, &QTimer::timeout, [&] {
        ++step;
        const int wider = step <= 20 ? step * 12 : (40 - step) * 12;
        panel()->setGeometry(opened.adjusted(-wider, 0, 0, 0));
        if (step == 40)
            drag.stop();
    });
    const qint64 dragging =
        longestStall([&] { drag.start(); }, [&] { return step == 40 && whole(); }, 90'000);
    ASSERT_TRUE(whole());
    EXPECT_LT(dragging, kLongestStallMs) << "resizing held the window " << dragging << " ms";
    EXPECT_EQ(panel()->geometry(), opened);

    controller->dismissChatOverlay();
    finishAnimations();
    const qint64 reopening = longestStall([&] { controller->showChatOverlay(); }, whole, 90'000);
    ASSERT_TRUE(whole());
    EXPECT_LT(reopening, kLongestStallMs) << "reopening held the window " << reopening << " ms";

    // Copying all of it gives it back.
    QTextEdit* shown = longBubble(text)->textView();
    shown->selectAll();
    QGuiApplication::clipboard()->clear();
    shown->copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == text);
}

// A text at the field's cap pasted into the panel's field, in three shapes (one paragraph of words,
// many short lines, one word without spaces), then the panel dragged narrower, taller and back, the
// text sent and laid out in the transcript, and the panel dragged again: each step, and a quit asked
// in the middle of it, costs the window about what it costs with a short text. Before, each width
// laid the whole paragraph in the field out again at once, and the send laid it out afresh.
class ChatPanelLongFieldTest : public ChatPanelTest {
protected:
    using Cost = GuiCost;
    struct Costs {
        Cost paste;
        Cost resize;
        Cost send;
        Cost resizeAfter;
        qint64 quit = 0;
        int wrapWidths = 0;
        // CPU milliseconds, the cheapest of three tries: a paste, the text put back whole (as after
        // a send that failed), a drop, and one layout of the field's text as a paragraph at the
        // field's width.
        qint64 pasteCpu = 0;
        qint64 putBackCpu = 0;
        qint64 dropCpu = 0;
        qint64 oneLayoutCpu = 0;
        // How long a quit asked as the text is pasted again over itself waited.
        qint64 pasteQuit = 0;
    };

    // The CPU time the calling thread spends in `work`, in milliseconds: unlike the time it takes, a
    // busy machine leaves it nearly as it is.
    static qint64 cpuMsOf(const std::function<void()>& work) {
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        return (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1'000'000;
    }

    // One layout of `text` as one paragraph, wrapped anywhere in `field`'s font at its width.
    static qint64 layOutOnceCpuMs(const QString& text, ChatTextEditor* field) {
        const LargeBuffersOnHeap heap;
        return cpuMsOf([&] {
            QTextLayout layout(text, field->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(field->viewport()->width());
            layout.endLayout();
        });
    }

    // A fresh app over an empty history, its panel open.
    void freshPanel() {
        TearDown();
        QFile::remove(dir.path() + QStringLiteral("/chat.json"));
        SetUp();
        openAndSettle();
    }

    // The panel dragged by its left edge 10 px narrower a frame, then its bottom taller, then back.
    Cost drag() {
        wrapWidths.clear();
        const QRect opened = panel()->geometry();
        int step = 0;
        QTimer frames;
        frames.setInterval(16);
        QObject::connect(&frames, &QTimer::timeout, [&] {
            ++step;
            const int in = std::min(step, 8) * 10;
            const int down = std::clamp(step - 8, 0, 8) * 10;
            panel()->setGeometry(step < 24 ? opened.adjusted(in, 0, 0, down) : opened);
            QCoreApplication::processEvents();
            const QTextLayout* shown =
                controller->view()->inputView()->editor()->textCursor().block().layout();
            if (shown->lineCount() > 0)
                wrapWidths.insert(qRound(shown->lineAt(0).width()));
            if (step == 24)
                frames.stop();
        });
        const Cost cost = costOf([&] { frames.start(); }, settled([&] { return step == 24; }));
        EXPECT_EQ(panel()->geometry(), opened);
        // The field's text is wrapped at the width it came to rest at.
        ChatTextEditor* editor = controller->view()->inputView()->editor();
        const QTextLayout* lines = editor->textCursor().block().layout();
        EXPECT_GT(lines->lineCount(), 0);
        if (lines->lineCount() > 0)
            EXPECT_EQ(lines->lineAt(0).width(), editor->viewport()->width());
        return cost;
    }

    // How long after it is asked, at the moment `action` starts, the event loop ends: a quit.
    static qint64 quitLatency(const std::function<void()>& action) {
        QEventLoop loop;
        QElapsedTimer asked;
        QTimer::singleShot(0, &loop, [&] {
            // Queued behind what the action brings: the quit waits for the event being served.
            asked.start();
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
            action();
        });
        loop.exec();
        return asked.elapsed();
    }

    // The widths the field's text was wrapped at, frame by frame, in the last drag.
    QSet<int> wrapWidths;

    Costs costsOf(const QString& text) {
        Costs costs;
        freshPanel();
        ChatTextEditor* editor = controller->view()->inputView()->editor();
        editor->setFocus();
        QGuiApplication::clipboard()->setText(text);
        costs.paste = costOf([&] { QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); },
                             settled([] { return true; }));
        const QString pasted = editor->toPlainText();
        const QString sent = pasted.trimmed();
        EXPECT_FALSE(sent.isEmpty());
        // Pasted again over itself, a quit asked meanwhile.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        costs.pasteQuit = quitLatency([&] { QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); });
        EXPECT_TRUE(editor->toPlainText() == pasted);

        QMimeData dragged;
        dragged.setText(pasted);
        const QPoint over = editor->viewport()->rect().center();
        // Each way the text comes into the emptied field, three times over, each time just after one
        // layout of it: the cheapest of each. A crowded machine swells any CPU time, for a moment or
        // for long: to count, it must swell each way's every try and spare the layouts beside them.
        const auto cheapest = [](qint64& kept, qint64 took) {
            kept = kept < 0 ? took : std::min(kept, took);
        };
        costs.pasteCpu = costs.putBackCpu = costs.dropCpu = costs.oneLayoutCpu = -1;
        const auto comesIn = [&](qint64& kept, const std::function<void()>& action) {
            editor->syncText(QString());
            cheapest(costs.oneLayoutCpu, layOutOnceCpuMs(pasted, editor));
            // What the emptying left for the event loop is not the action's.
            QCoreApplication::processEvents();
            cheapest(kept, cpuMsOf(action));
            EXPECT_TRUE(editor->toPlainText() == pasted);
        };
        for (int round = 0; round < 3; ++round) {
            comesIn(costs.pasteCpu, [&] { QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); });
            // Put back whole, as a text that could not be sent comes back.
            comesIn(costs.putBackCpu, [&] { editor->syncText(pasted); });
            // Dropped from another program.
            comesIn(costs.dropCpu, [&] {
                QDragEnterEvent enter(over, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(editor->viewport(), &enter);
                QDragMoveEvent move(over, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(editor->viewport(), &move);
                QDropEvent drop(over, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(editor->viewport(), &drop);
                QCoreApplication::processEvents();
            });
        }
        QTest::qWait(kRewrapRestMs + 100);
        costs.resize = drag();
        costs.wrapWidths = int(wrapWidths.size());

        server.replyStream(SseTranscript().text(QStringLiteral("Got it.")).done());
        ChatView* transcript = controller->view()->chatView();
        const auto shown = [&] {
            if (chat().isBusy())
                return false;
            const QList<MessageBubble*> bubbles = transcript->bubbles();
            return bubbles.size() == 2 && bubbles.first()->message().text == sent &&
                   bubbles.first()->showsWholeText() && bubbles.last()->showsWholeText();
        };
        costs.send = costOf([&] { QTest::keyClick(editor, Qt::Key_Return); }, settled(shown));
        EXPECT_TRUE(shown()) << "the sent text and its reply never showed whole";
        EXPECT_TRUE(editor->toPlainText().isEmpty());
        costs.resizeAfter = drag();

        // A quit asked as the panel is resized with the sent text in its transcript.
        const QRect opened = panel()->geometry();
        costs.quit = quitLatency([&] { panel()->setGeometry(opened.adjusted(30, 0, 0, 30)); });
        panel()->setGeometry(opened);
        QTest::qWait(200);
        return costs;
    }
};

TEST_F(ChatPanelLongFieldTest, ATextAtTheFieldsCapCostsAResizeASendAndAQuitWhatAShortTextCosts) {
    // As the program has it: each large buffer mapped apart, which makes every layout of a long
    // paragraph cost several times more.
    mapLargeBuffersApart();
    ChatTextEditor* field = nullptr;
    openAndSettle();
    field = controller->view()->inputView()->editor();
    const qsizetype cap = field->characterCap();
    ASSERT_EQ(cap, 250'000);
    // Over the cap: the paste keeps the cap's worth.
    const QList<std::pair<const char*, QString>> texts{
        {"one paragraph", replyPieces(ReplyShape::paragraph, int(cap) + 100).join(QString())},
        {"many lines", manyLines(int(cap) + 100)},
        {"one word", replyPieces(ReplyShape::word, int(cap) + 100).join(QString())},
    };
    const Costs shortText = costsOf(QStringLiteral("the essay is due on Friday, and bio lab."));
    // Wide: a busy machine may pause any one step.
    const auto bound = [](const Cost& shortCost) {
        return Cost{std::max<qint64>(1500, 20 * shortCost.stall),
                    std::max<qint64>(1500, 20 * shortCost.busy)};
    };
    std::printf("longest stall / longest busy, ms; quits in ms; CPU ms of a paste, a put back, a drop and "
                "one layout\n"
                "%-14s %11s %11s %11s %13s %6s %10s %14s\n",
                "text", "paste", "resize", "send", "resize after", "quit", "paste quit", "CPU p/b/d/one");
    const auto row = [](const char* name, const Costs& c) {
        const auto cell = [](const Cost& cost) {
            return QStringLiteral("%1/%2").arg(cost.stall).arg(cost.busy);
        };
        std::printf("%-14s %11s %11s %11s %13s %6lld %10lld %14s\n", name, qPrintable(cell(c.paste)),
                    qPrintable(cell(c.resize)), qPrintable(cell(c.send)), qPrintable(cell(c.resizeAfter)),
                    c.quit, c.pasteQuit,
                    qPrintable(QStringLiteral("%1/%2/%3/%4")
                                   .arg(c.pasteCpu)
                                   .arg(c.putBackCpu)
                                   .arg(c.dropCpu)
                                   .arg(c.oneLayoutCpu)));
    };
    row("short", shortText);
    const auto within = [&](const char* action, const Cost& cost, const Cost& shortCost) {
        const Cost most = bound(shortCost);
        EXPECT_LE(cost.stall, most.stall) << action << " held the window " << cost.stall << " ms";
        EXPECT_LE(cost.busy, most.busy) << action << " kept the GUI thread busy " << cost.busy << " ms";
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const Costs c = costsOf(text);
        row(name, c);
        within("resizing", c.resize, shortText.resize);
        // A long paragraph is wrapped again only at the first new width and where the width rests
        // (the drag rests once between its narrowing and its return), not at each frame.
        if (text.count(u'\n') == 0) {
            EXPECT_LE(c.wrapWidths, 3)
                << "the paragraph was wrapped at " << c.wrapWidths << " widths in one drag";
            // A paragraph that comes in is laid out once, at the width it is shown at: not again
            // for the wrapping it needs, nor for the scroll bar it brings. Each of the three costs a
            // layout and a little more; laying it out three times each cost over nine layouts.
            EXPECT_LE(c.pasteCpu + c.putBackCpu + c.dropCpu, 13 * c.oneLayoutCpu / 2 + 90)
                << "a paste took " << c.pasteCpu << " ms of CPU, putting the text back " << c.putBackCpu
                << " ms and a drop " << c.dropCpu << " ms; one layout " << c.oneLayoutCpu;
        }
        within("sending", c.send, shortText.send);
        within("resizing after the send", c.resizeAfter, shortText.resizeAfter);
        EXPECT_LE(c.quit, 1000) << "a quit waited " << c.quit << " ms";
        EXPECT_LE(c.pasteQuit, 1000) << "a quit asked during a paste waited " << c.pasteQuit << " ms";
    }
    std::fflush(stdout);
}

std::string shapeName(const ::testing::TestParamInfo<ReplyShape>& info) {
    static const char* const names[] = {"paragraphs", "paragraph", "line", "word"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Shapes, ChatPanelLongMessageTest,
                         ::testing::Values(ReplyShape::paragraphs, ReplyShape::paragraph, ReplyShape::line,
                                           ReplyShape::word),
                         shapeName);

} // namespace
} // namespace wobblefen::test
