#include "PetFixture.h"

#include "support/SteppedAnimations.h"

#include "ui/pet/MenuContainerView.h"
#include "ui/pet/RurezCaption.h"
#include "ui/pet/RurezChromeButton.h"
#include "ui/pet/RurezWindow.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// The container as the pet window holds it, with every callback recorded.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(180, 190);
        container = new MenuContainerView(QRect(0, 0, 180, 190), &window);
        container->onDragBegan = [this] { events << QStringLiteral("began"); };
        container->onDragMoved = [this](QPointF d) {
            events << QStringLiteral("moved %1,%2").arg(d.x()).arg(d.y());
        };
        container->onDragEnded = [this] { events << QStringLiteral("ended"); };
        container->onClicked = [this](int n) { events << QStringLiteral("clicked %1").arg(n); };
        container->onMinimize = [this] { events << QStringLiteral("minimize"); };
        container->onQuit = [this] { events << QStringLiteral("quit"); };
        window.show();
    }

    // Sends a mouse event with the pointer at `global` on the screen.
    void send(QEvent::Type type, QPointF global, Qt::MouseButtons buttons = Qt::LeftButton) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, container->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        // Straight to the view: the application's delivery rounds global positions to whole points.
        static_cast<QObject*>(container)->event(&event);
    }
    // A press at `from`, moves through `steps` (relative to the press), a release at the last.
    void gesture(QPointF from, const QList<QPointF>& steps, bool doubleClick = false) {
        send(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, from);
        QPointF at = from;
        for (const QPointF& step : steps) {
            at = from + step;
            send(QEvent::MouseMove, at);
        }
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }

    FakeMonotonicClock clock;
    FakeRandomSource random;
    // The buttons' fades move only as far as a test steps them.
    SteppedAnimations animations;
    QWidget window;
    MenuContainerView* container = nullptr;
    QStringList events;
};

} // namespace

TEST_F(ContainerTest, TravelOverThreePointsMakesADragAndAnythingLessAClick) {
    struct Case {
        const char* name;
        QList<QPointF> steps;
        QStringList events;
    };
    const QPointF origin(500, 300);
    const Case cases[] = {
        {"2.9 points", {QPointF(2.9, 0)}, {QStringLiteral("clicked 1")}},
        {"3.1 points",
         {QPointF(3.1, 0)},
         {QStringLiteral("began"), QStringLiteral("moved 3.1,0"), QStringLiteral("ended")}},
        // Small steps add up; the movement before the threshold is not replayed.
        {"steps",
         {QPointF(1, 0), QPointF(2, 0), QPointF(2, 1.5), QPointF(2, 6)},
         {QStringLiteral("began"), QStringLiteral("moved 0,1.5"), QStringLiteral("moved 0,4.5"),
          QStringLiteral("ended")}},
        {"a wobble back and forth",
         {QPointF(1, 0), QPointF(0, 0), QPointF(1, 0)},
         {QStringLiteral("clicked 1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        gesture(origin, c.steps);
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(container->isDragging());
    }
}

TEST_F(ContainerTest, ClicksCarryTheirCountAndStrayMovesAreIgnored) {
    send(QEvent::MouseMove, QPointF(10, 10));
    send(QEvent::MouseMove, QPointF(40, 40));
    EXPECT_TRUE(events.isEmpty());
    gesture(QPointF(50, 50), {});
    gesture(QPointF(50, 50), {}, true);
    EXPECT_EQ(events, (QStringList{QStringLiteral("clicked 1"), QStringLiteral("clicked 2")}));
}

TEST_F(ContainerTest, HoverButtonsFadeInAndStayOnAQuickReturn) {
    const QList<RurezChromeButton*> buttons = container->chromeButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->glyph(), RurezChromeButton::Glyph::minimize);
    EXPECT_EQ(buttons[0]->geometry(), QRect(8, 8, 16, 16));
    EXPECT_EQ(buttons[1]->geometry(), QRect(28, 8, 16, 16));
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Minimize Rurez"));
    EXPECT_EQ(buttons[1]->toolTip(), QStringLiteral("Quit Wobblefen"));
    for (RurezChromeButton* b : buttons)
        EXPECT_TRUE(b->isHidden());

    QEnterEvent enter(QPointF(90, 90), QPointF(90, 90), QPointF(90, 90));
    QEvent leave(QEvent::Leave);
    constexpr int fade = MenuContainerView::kChromeFadeMs;
    QApplication::sendEvent(container, &enter);
    EXPECT_TRUE(buttons[0]->isVisible());
    animations.step(fade / 3);
    EXPECT_GT(buttons[0]->opacity(), 0);
    EXPECT_LT(buttons[0]->opacity(), 1) << "faded in, not shown at once";
    animations.step(fade);
    EXPECT_DOUBLE_EQ(buttons[0]->opacity(), 1);

    // Out and back in within the fade.
    QApplication::sendEvent(container, &leave);
    animations.step(fade / 3);
    for (RurezChromeButton* b : buttons) {
        EXPECT_TRUE(b->isVisible()) << "still fading out";
        EXPECT_LT(b->opacity(), 1);
    }
    QApplication::sendEvent(container, &enter);
    animations.step(fade);
    for (RurezChromeButton* b : buttons) {
        EXPECT_TRUE(b->isVisible());
        EXPECT_DOUBLE_EQ(b->opacity(), 1);
    }

    QApplication::sendEvent(container, &leave);
    animations.step(fade);
    for (RurezChromeButton* b : buttons) {
        EXPECT_TRUE(b->isHidden());
        EXPECT_DOUBLE_EQ(b->opacity(), 0);
    }
}

TEST_F(ContainerTest, AShownButtonTakesThePressAndAHiddenOneLetsItThrough) {
    // The mascot view lies over the buttons, as in the pet window.
    auto* mascot = new RurezView(QRect(0, 0, 180, 160), clock, random, container);
    mascot->show();
    const QPoint onMinimize(16, 16);
    // A click lands on whatever widget is under the pointer.
    const auto click = [this](QPoint at) {
        QWidget* target = window.childAt(at);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&window, at));
    };

    click(onMinimize);
    EXPECT_EQ(events, QStringList{QStringLiteral("clicked 1")});

    events.clear();
    QEnterEvent enter(QPointF(90, 90), QPointF(90, 90), QPointF(90, 90));
    QApplication::sendEvent(container, &enter);
    animations.step(MenuContainerView::kChromeFadeMs);
    QTest::qWait(QApplication::doubleClickInterval()); // not the second click of a double click
    click(onMinimize);
    EXPECT_EQ(events, QStringList{QStringLiteral("minimize")});
    click(QPoint(36, 16));
    EXPECT_EQ(events, (QStringList{QStringLiteral("minimize"), QStringLiteral("quit")}));
}

TEST_F(ContainerTest, ButtonsStayInTheCornerWhenThePetGrows) {
    container->resize(250, 330);
    EXPECT_EQ(container->chromeButtons()[0]->geometry(), QRect(8, 8, 16, 16));
    EXPECT_EQ(container->chromeButtons()[1]->geometry(), QRect(28, 8, 16, 16));
}

TEST_F(ContainerTest, TheMenuMinimizesThroughTheCallbackAndQuitsWithCtrlQ) {
    QAction appQuit(QStringLiteral("Quit Wobblefen"));
    appQuit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction* given : {static_cast<QAction*>(nullptr), &appQuit}) {
        container->setQuitAction(given);
        std::unique_ptr<QMenu> menu(container->makeContextMenu());
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0]->text(), QStringLiteral("Minimize Rurez"));
        EXPECT_TRUE(items[0]->shortcut().isEmpty());
        EXPECT_TRUE(items[1]->isSeparator());
        EXPECT_EQ(items[2]->text(), QStringLiteral("Quit Wobblefen"));
        EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        if (given)
            EXPECT_EQ(items[2], given);
        events.clear();
        items[0]->trigger();
        EXPECT_EQ(events, QStringList{QStringLiteral("minimize")});
    }
}

TEST(RurezCaptionTest, LongTextKeepsBothEndsInTwoLines) {
    QWidget parent;
    RurezCaption caption(QRect(0, 0, 180, 26), &parent);
    caption.setText(QStringLiteral("thinking…"));
    EXPECT_EQ(caption.lines(), QStringList{QStringLiteral("thinking…")});

    const QString longText = QStringLiteral("reminder — ") + QString(40, u'x') + QStringLiteral(" the end");
    caption.setText(longText);
    const QStringList lines = caption.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("reminder")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("the end")));
    EXPECT_TRUE(lines.join(QString()).contains(u'…'));
    for (const QString& line : lines)
        EXPECT_LE(caption.fontMetrics().horizontalAdvance(line), 180);
}

TEST(RurezWindowTest, WithoutACompositorTheWindowTakesTheShapeOfWhatItDraws) {
    RurezWindow window(QRect(100, 100, 180, 190));
    auto* dot = new QWidget(&window);
    dot->setGeometry(60, 70, 20, 10);
    dot->setAutoFillBackground(true);
    dot->setPalette(QPalette(Qt::red));
    window.show();
    window.setShapedByAlpha(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.shape().isEmpty(); }, 1000));
    EXPECT_EQ(window.shape(), QRegion(60, 70, 20, 10));
    EXPECT_EQ(window.windowHandle()->mask(), window.shape());

    // A repaint that changes the drawing moves the shape with it.
    dot->move(10, 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.shape() == QRegion(10, 20, 20, 10); }, 1000));

    // A content widget that moves to another window (the mascot docking in the chat panel) and
    // repaints there leaves this window's shape alone.
    QWidget panel;
    panel.setGeometry(400, 100, 200, 200);
    panel.show();
    dot->setParent(&panel);
    dot->show();
    dot->repaint();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.shape() == QRegion(0, 0, 1, 1); }, 1000))
        << "nothing drawn is left";

    window.setShapedByAlpha(false);
    EXPECT_TRUE(window.windowHandle()->mask().isEmpty());
}

TEST(RurezWindowTest, ASizeChangingFrameByFrameSettlesOnceASecondAfterTheLastChange) {
    RurezWindow window(QRect(100, 100, 180, 190));
    int settled = 0;
    window.onSizeSettled = [&] { ++settled; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(RurezWindow::kSizeSettleMs + 200);
    settled = 0;

    // Growing a little every 100 ms: no settling until the growth stops, then one.
    for (int step = 1; step <= 15; ++step) {
        window.resize(180 + step, 190 + 2 * step);
        QTest::qWait(100);
    }
    EXPECT_EQ(settled, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled == 1; }, RurezWindow::kSizeSettleMs + 500));
    QTest::qWait(RurezWindow::kSizeSettleMs + 200);
    EXPECT_EQ(settled, 1) << "nothing more while the size stays";

    window.move(300, 300);
    QTest::qWait(RurezWindow::kSizeSettleMs + 200);
    EXPECT_EQ(settled, 1) << "a move is no change of size";

    // Back from minimised it is painted whole: it settles once more.
    window.showMinimized();
    QTest::qWait(RurezWindow::kSizeSettleMs + 200);
    EXPECT_EQ(settled, 1) << "minimising is no change of size";
    window.showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled == 2; }, RurezWindow::kSizeSettleMs + 500));
}

TEST(RurezWindowTest, TheShapeFollowsPartialRepaintsOfAnyOutline) {
    // Each frame redoes the shape only where it repainted; the result must still be exactly the
    // opaque pixels of the whole window, holes, odd edges and half-transparent pixels included.
    class Figure final : public QWidget {
    public:
        using QWidget::QWidget;
        QRectF blob{30.5, 40.3, 47.2, 33.9};

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(200, 40, 40), 7)); // a ring: a hole in the shape
            painter.drawEllipse(QRectF(95.5, 20.5, 61, 47));
            painter.setPen(QPen(QColor(0, 0, 0, 140), 1.3)); // thin, half transparent, slanted
            painter.drawLine(QPointF(3, 187), QPointF(177, 101));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 90, 200));
            painter.drawEllipse(blob);
        }
    };
    RurezWindow window(QRect(100, 100, 179, 190)); // a width that is no multiple of eight
    auto* figure = new Figure(&window);
    figure->setGeometry(7, 5, 172, 185); // not at the corner: its repaints are mapped to the window
    figure->setAttribute(Qt::WA_TranslucentBackground);
    window.show();
    window.setShapedByAlpha(true);
    const auto opaquePixels = [&] {
        QImage content(window.size(), QImage::Format_ARGB32_Premultiplied);
        content.fill(Qt::transparent);
        window.render(&content, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
        return QRegion(QBitmap::fromImage(content.createAlphaMask()));
    };
    // The same pixels, however the rectangles are cut.
    const auto samePixels = [](const QRegion& a, const QRegion& b) { return (a ^ b).isEmpty(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.shape().isEmpty(); }, 1000));
    EXPECT_TRUE(samePixels(window.shape(), opaquePixels()));

    for (const QRectF& next : {QRectF(33.7, 41.1, 45.9, 35.2), QRectF(5.2, 120.6, 70.1, 8.4),
                               QRectF(120.25, 30.75, 20.5, 20.5), QRectF(0, 0, 179, 3.5)}) {
        const QRect repaint = figure->blob.united(next).toAlignedRect().adjusted(-2, -2, 2, 2);
        figure->blob = next;
        figure->update(repaint);
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        EXPECT_TRUE(samePixels(window.shape(), opaquePixels()))
            << "after moving the blob to " << next.x() << "," << next.y();
    }
}
