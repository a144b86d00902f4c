#include "ui/pet/PetFixture.h"
#include "ui/pet/RurezView.h"
#include "ui/pet/RurezWindow.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

class RurezViewX11Test : public ::testing::Test {
protected:
    SystemMonotonicClock clock;
    SystemRandomSource random;
    QWidget window;
    RurezView* view = nullptr;

    void SetUp() override {
        window.setObjectName(QStringLiteral("petWindow"));
        window.setGeometry(200, 200, 180, 190);
        view = new RurezView(QRect(0, 0, 180, 190), clock, random, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QTimer* frameTimer() const { return view->findChild<QTimer*>(QStringLiteral("rurezFrameTimer")); }
};

class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST_F(RurezViewX11Test, FrameTimerKeepsFiringWhileTheWindowManagerDragsTheWindow) {
    QSignalSpy ticks(frameTimer(), &QTimer::timeout);
    const QPoint before = window.frameGeometry().topLeft();
    const QPoint grip = window.geometry().center();
    view->beginDragging();

    // Openbox moves a window dragged with Alt and the left button.
    QStringList steps{QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                      QStringLiteral("keydown"),   QStringLiteral("alt"),     QStringLiteral("mousedown"),
                      QStringLiteral("1")};
    for (int i = 1; i <= 10; ++i) {
        steps << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove")
              << QString::number(grip.x() + 15 * i) << QString::number(grip.y() + 8 * i);
    }
    steps << QStringLiteral("mouseup") << QStringLiteral("1") << QStringLiteral("keyup")
          << QStringLiteral("alt");
    QProcess xdotool;
    QElapsedTimer elapsed;
    elapsed.start();
    xdotool.start(QStringLiteral("xdotool"), steps);
    ASSERT_TRUE(xdotool.waitForStarted());
    while (xdotool.state() != QProcess::NotRunning && elapsed.elapsed() < 10000)
        QTest::qWait(20);
    const double seconds = elapsed.elapsed() / 1000.0;
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().constData();
    QTest::qWait(100);

    EXPECT_NE(window.frameGeometry().topLeft(), before) << "the window manager did not move the window";
    RecordProperty("ticksPerSecond", QString::number(ticks.count() / seconds, 'f', 1).toStdString());
    // Dragging keeps the full pace (about 50 ticks a second here); a timer stalled by the move
    // would show next to none. The margin allows for a loaded machine.
    EXPECT_GT(ticks.count() / seconds, 20) << ticks.count() << " ticks in " << seconds << " s";
    view->endDragging();
}

TEST_F(RurezViewX11Test, MinimisedCountsAsOutOfSightCoveredDoesNot) {
    QWidget cover;
    cover.setObjectName(QStringLiteral("coveringWindow"));
    cover.setGeometry(window.geometry().adjusted(-40, -40, 40, 40));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    QTest::qWait(200);
    EXPECT_FALSE(view->isOccluded());

    window.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isOccluded(); }, 5000));
    // Once a second on whole seconds, from the first tick on whole seconds.
    EXPECT_TRUE(test::dueOnAWholeSecond(*frameTimer()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameTimer()->interval() == 1000; }, 2000));
    EXPECT_TRUE(test::dueOnAWholeSecond(*frameTimer()));

    window.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(view->isOccluded());
    EXPECT_LT(frameTimer()->interval(), 1000);
}

TEST_F(RurezViewX11Test, AnExposeOfAWindowStillInSightDrawsNoNewFrame) {
    // Without a compositor the pet's window is reshaped as the figure breathes, and each new shape
    // exposes a strip of it; a frame drawn for every such expose would reshape it again.
    QWidget cover;
    cover.setObjectName(QStringLiteral("coveringWindow"));
    cover.setGeometry(window.geometry().adjusted(40, 40, 40, 40));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    QTest::qWait(200);
    frameTimer()->stop();
    PaintCounter counter;
    view->installEventFilter(&counter);

    window.windowHandle()->setMask(QRegion(0, 0, 90, 95));
    QTest::qWait(100);
    window.windowHandle()->setMask(QRegion(0, 0, 180, 190)); // exposes the rest again
    cover.hide();                                            // and this uncovers a corner
    QTest::qWait(300);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_FALSE(frameTimer()->isActive());

    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isOccluded(); }, 5000));
    window.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000)) << "back in sight, it draws";
    EXPECT_TRUE(frameTimer()->isActive());
}

TEST(RurezWindowX11Test, AShapedWindowFollowsARepaintWithinTheSameFrame) {
    // Without a compositor every frame may change the opaque pixels; the new shape goes out with
    // the frame itself, not on a wake-up of its own after it.
    class Block final : public QWidget {
    public:
        using QWidget::QWidget;
        QRect block{20, 20, 40, 40};

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter(this).fillRect(block, Qt::black);
        }
    };
    RurezWindow window(QRect(300, 300, 180, 190));
    auto* content = new Block(&window);
    content->setGeometry(0, 0, 180, 190);
    content->setAttribute(Qt::WA_TranslucentBackground);
    window.setShapedByAlpha(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.shape() == QRegion(20, 20, 40, 40); }, 2000));

    content->block = QRect(100, 120, 30, 30);
    content->update();
    // Only the frame's own update request is delivered: no other posted event runs.
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    EXPECT_EQ(window.shape(), QRegion(100, 120, 30, 30));
}
