// The pet's hover buttons in the real program on an X server without a compositor (Xvfb and
// openbox), where the pet's window is cut to its figure: the pointer goes from the figure to a
// button at a person's pace through the X server, and the click there quits or minimises. After
// the pet's right-click menu, which holds the pointer while it shows, the buttons and their plate
// go once the pointer is elsewhere, and a click there reaches the window beneath.
#include "X11AppLaunch.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPoint>
#include <QProcess>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace wobblefen::test;

namespace {

// Points on the buttons' discs (16 points wide, 8 from the window's top-left corner, 4 apart) below
// their glyphs, as a person might press them.
constexpr QPoint kMinimizeButton(16, 20);
constexpr QPoint kQuitButton(36, 20);
// The middle of the figure, above the caption strip.
constexpr QPoint kFigure(90, 80);
// Between the two buttons: on the plate under them while they show, off the figure.
constexpr QPoint kPlateSpot(26, 16);
// Where the pointer goes after the menu: far from the pet, over nothing of the test's.
constexpr QPoint kElsewhere(300, 600);

// A plain window of another client, which records where it was pressed.
class ClickRecorder final : public QWidget {
public:
    QList<QPoint> presses; // screen coordinates

protected:
    void mousePressEvent(QMouseEvent* event) override { presses << event->globalPosition().toPoint(); }
};

class PetChromeX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // A finished setup, so no setup window opens over the desktop.
        const QProcessEnvironment environment =
            privateHomeOnX11(root, {"MAIN_MODEL_ID", "MAIN_MODEL_API_KEY", "MAIN_MODEL_BASE_URL"});
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(root.path());
        app.start(QStringLiteral(WOBBLEFEN_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(5000));

        // The pet's window, once it shows cut to its figure.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pet = shownWindowOf(app, QStringLiteral("^Rurez$"));
                return !pet.isEmpty() &&
                       info({QStringLiteral("-shape")}).contains(QStringLiteral("Window shape extents"));
            },
            20000))
            << "no shaped pet window: " << app.readAllStandardError().constData();
        const QRect frame = frameOf(pet);
        origin = frame.topLeft();
        ASSERT_EQ(frame.width(), 180);
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (display)
            XCloseDisplay(display);
    }

    // The pet window's shape as the X server has it, in window coordinates.
    QRegion shape() {
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, pet.toULong(), ShapeBounding, &count, &ordering);
        QRegion region;
        for (int i = 0; i < count; ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        if (rects)
            XFree(rects);
        return region;
    }
    bool plateShown() { return shape().contains(kPlateSpot); }

    static void pointer(QPoint at, const QStringList& then = {}) {
        run(QStringList{QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y())} +
            then);
    }
    static void keys(const QStringList& names) {
        run(QStringList{QStringLiteral("xdotool"), QStringLiteral("key")} + names);
    }

    // A window of the test's own under the pet's top-left corner, where the plate shows.
    void putAWindowUnderThePet() {
        beneath.setWindowTitle(QStringLiteral("Beneath"));
        beneath.setGeometry(QRect(origin - QPoint(120, 30), QSize(200, 160)));
        beneath.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
        ASSERT_TRUE(beneath.geometry().contains(origin + kPlateSpot));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shape().isEmpty(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !plateShown(); }, 5000)) << "the spot is on the figure";
    }

    // The pointer rests on the figure until the buttons and their plate show, and the right button
    // opens the pet's menu; its frame on the screen.
    QRect openTheMenu() {
        pointer(origin + kFigure);
        EXPECT_TRUE(QTest::qWaitFor([&] { return plateShown(); }, 5000)) << "the buttons never showed";
        run({QStringLiteral("xdotool"), QStringLiteral("click"), QStringLiteral("3")});
        QRect frame;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList shown =
                    run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(app.processId())})
                        .split(u'\n', Qt::SkipEmptyParts);
                for (const QString& id : shown) {
                    if (id == pet)
                        continue;
                    frame = frameOf(id);
                    return frame.height() > 100; // the menu, not a tool tip
                }
                return false;
            },
            5000))
            << "no menu";
        return frame;
    }

    // Picks the menu's item `downs` steps down with the keyboard, to see where it is, then clicks it.
    void clickMenuItem(const QRect& menu, int downs) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto grab = [&] {
            return screen->grabWindow(0, menu.x(), menu.y(), menu.width(), menu.height()).toImage();
        };
        const QImage before = grab();
        keys(QStringList(downs, QStringLiteral("Down")));
        // The rows that changed once the menu has taken every key: the lit item.
        QImage previous;
        int top = -1;
        int bottom = -1;
        for (int i = 0; i < 30 && top < 0; ++i) {
            QTest::qWait(150);
            const QImage now = grab();
            if (now != previous) {
                previous = now;
                continue;
            }
            for (int y = 0; y < now.height() && y < before.height(); ++y) {
                if (std::memcmp(before.constScanLine(y), now.constScanLine(y),
                                size_t(before.bytesPerLine()))) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        ASSERT_GE(top, 0) << "no item lit up";
        const QPoint at = menu.topLeft() + QPoint(menu.width() / 2, (top + bottom) / 2);
        pointer(at, {QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
                     QStringLiteral("1")});
    }

    // With the pointer elsewhere the window is the figure again, a click where the plate was reaches
    // the window beneath, and the buttons come back when the pointer does.
    void expectThePlateGoneAndTheWindowBeneathClickable() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !plateShown(); }, 5000))
            << "the plate stayed: shape " << shape().boundingRect().width() << "x"
            << shape().boundingRect().height();
        for (const QPoint button : {kMinimizeButton, kQuitButton})
            EXPECT_FALSE(shape().contains(button));
        const QPoint spot = origin + kPlateSpot;
        pointer(spot, {QStringLiteral("click"), QStringLiteral("1")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return beneath.presses.contains(spot); }, 3000))
            << "the click never reached the window beneath";
        pointer(origin + kFigure);
        EXPECT_TRUE(QTest::qWaitFor([&] { return plateShown(); }, 5000)) << "the buttons no longer show";
    }

    QString info(const QStringList& options) {
        return run(QStringList{QStringLiteral("xwininfo"), QStringLiteral("-id"), pet} + options);
    }

    // The pointer rests on the figure (the middle of the mascot, above the caption strip), then
    // travels to `target` (window coordinates) in steps of a person's pace, rests, and clicks.
    void clickFromTheFigure(QPoint target) {
        const QPoint figure = origin + kFigure;
        const QPoint end = origin + target;
        QStringList steps{QStringLiteral("xdotool"),   QStringLiteral("mousemove"),
                          QString::number(figure.x()), QString::number(figure.y()),
                          QStringLiteral("sleep"),     QStringLiteral("0.4")};
        constexpr int kSteps = 12; // about 90 points in 0.3 s
        for (int i = 1; i <= kSteps; ++i) {
            const QPoint at = figure + (end - figure) * i / kSteps;
            steps << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
                  << QStringLiteral("sleep") << QStringLiteral("0.025");
        }
        steps << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("click")
              << QStringLiteral("1");
        run(steps);
    }

    Display* display = nullptr;
    ClickRecorder beneath;
    TempDataDir root;
    QProcess app;
    QString pet;
    QPoint origin;
};

} // namespace

TEST_F(PetChromeX11Test, TheQuitButtonReachedFromTheFigureQuits) {
    clickFromTheFigure(kQuitButton);
    ASSERT_TRUE(app.waitForFinished(5000)) << "the app kept running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(PetChromeX11Test, TheMinimizeButtonReachedFromTheFigureHidesThePet) {
    clickFromTheFigure(kMinimizeButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return info({}).contains(QStringLiteral("Map State: IsUnMapped")); }, 3000))
        << "the pet is still shown";
    EXPECT_EQ(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(10000));
}

// The pet's menu as it stands without a tray: Open Chat, Look at My Screen, Open Settings…, Run
// Setup Assistant…, the mode, Pause Observation, Pause for 1 Hour, Minimize Rurez, Check for
// Updates…, Quit Wobblefen.
constexpr int kPauseObservation = 6;
constexpr int kCheckForUpdates = 9;

TEST_F(PetChromeX11Test, AnItemClickedInThePetsMenuLeavesNoPlateOnceThePointerIsElsewhere) {
    putAWindowUnderThePet();
    clickMenuItem(openTheMenu(), kPauseObservation);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return root.read(QStringLiteral("data/Wobblefen/settings.json"))
                .contains("\"pausedIndefinitely\": true");
        },
        5000))
        << "observation was not paused";
    pointer(kElsewhere);
    expectThePlateGoneAndTheWindowBeneathClickable();
}

TEST_F(PetChromeX11Test, ThePetsMenuDismissedLeavesNoPlateWhereverThePointerWas) {
    putAWindowUnderThePet();
    // Dismissed with the pointer gone from the pet while it showed, or resting on the figure (the
    // pointer then leaves later, on its own).
    for (const bool awayFirst : {true, false}) {
        SCOPED_TRACE(awayFirst ? "away" : "on the figure");
        openTheMenu();
        if (awayFirst)
            pointer(kElsewhere);
        keys({QStringLiteral("Escape")});
        QTest::qWait(300);
        pointer(kElsewhere);
        expectThePlateGoneAndTheWindowBeneathClickable();
    }
}

TEST_F(PetChromeX11Test, TheUpdateDialogFromThePetsMenuLeavesNoPlateOnceClosed) {
    putAWindowUnderThePet();
    clickMenuItem(openTheMenu(), kCheckForUpdates);
    // This build has no update feed: the dialog says the check failed.
    const auto dialog = [] {
        return run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("^Check for Updates$")})
            .section(u'\n', 0, 0);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog().isEmpty(); }, 5000)) << "no dialog";
    // The pointer goes elsewhere while the dialog shows; the dialog is closed from the keyboard.
    pointer(kElsewhere, {QStringLiteral("sleep"), QStringLiteral("0.3")});
    run({QStringLiteral("xdotool"), QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog(),
         QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog().isEmpty(); }, 5000)) << "the dialog stayed";
    expectThePlateGoneAndTheWindowBeneathClickable();
}
