// The pet window on a real X server with openbox: placement, stacking, focus, desktops, the
// second launch, and the shape without a compositor with the hover buttons in it while they show.
#include "ShellFixture.h"

#include "app/SingleInstance.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11Ewmh.h"
#include "ui/pet/MenuContainerView.h"
#include "ui/pet/RurezChromeButton.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The client windows from bottom to top.
QList<quint32> stacking() {
    const QString line =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<quint32> out;
    for (const QString& id : line.section(u'#', 1).split(u',', Qt::SkipEmptyParts))
        out << id.trimmed().toUInt(nullptr, 16);
    return out;
}

class PetWindowX11Test : public ShellTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        desktopWindows = makeDesktopWindows();
        launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        ewmh = X11Ewmh::fromApplication();
        ASSERT_TRUE(ewmh);
    }

    quint32 petID() { return quint32(window().winId()); }

    // A point on the figure, in screen coordinates: without a compositor the rest of the window
    // lets clicks through.
    QPoint onFigure() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window().shape().isEmpty(); }, 2000));
        QRect largest;
        for (const QRect& r : window().shape()) {
            if (r.width() * r.height() > largest.width() * largest.height())
                largest = r;
        }
        return window().mapToGlobal(largest.center());
    }

    std::shared_ptr<X11Ewmh> ewmh;
};

} // namespace

TEST_F(PetWindowX11Test, ThePetOpensInTheTopRightCornerOnEveryDesktop) {
    const QRect v = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect expected(v.x() + v.width() - 220, v.y() + 40, 180, 190);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ewmh->rootRect(petID()) == expected; }, 2000))
        << "the pet is at " << ewmh->rootRect(petID()).value_or(QRect()).x() << ","
        << ewmh->rootRect(petID()).value_or(QRect()).y();
    const QString desktop = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(petID()),
                                                          QStringLiteral("_NET_WM_DESKTOP")});
    EXPECT_TRUE(desktop.endsWith(QStringLiteral("= 4294967295"))) << desktop.toStdString();

    // For a look at the pet as the desktop shows it.
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QTest::qWait(500);
        QGuiApplication::primaryScreen()
            ->grabWindow(0, expected.x() - 20, expected.y() - 20, 220, 230)
            .save(folder + QStringLiteral("/pet-on-desktop.png"));
    }
}

TEST_F(PetWindowX11Test, ThePetStaysAboveALaterWindowAndNeverTakesFocus) {
    QWidget other;
    other.setObjectName(QStringLiteral("ordinaryWindow"));
    other.setWindowTitle(QStringLiteral("Ordinary"));
    other.setGeometry(window().geometry().adjusted(-100, -20, 40, 100));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    const auto otherID = quint32(other.winId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto active = ewmh->activeWindow();
            return active &&
                   (*active == otherID || ewmh->topLevelAncestor(*active) == ewmh->topLevelAncestor(otherID));
        },
        3000))
        << "the ordinary window never became active";
    const std::optional<xcb_window_t> activeBefore = ewmh->activeWindow();

    const QList<quint32> order = stacking();
    ASSERT_TRUE(order.contains(otherID) && order.contains(petID()));
    EXPECT_GT(order.indexOf(petID()), order.indexOf(otherID)) << "the pet went below the later window";

    // A click on the pet counts as a click, and the focus stays where it was.
    const QPoint centre = onFigure();
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
         QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->toggles == 1; }, 3000)) << "the click never arrived";
    QTest::qWait(200);
    EXPECT_EQ(ewmh->activeWindow(), activeBefore);
    EXPECT_FALSE(window().isActiveWindow());
}

TEST_F(PetWindowX11Test, DraggingThePetMovesItWithThePointer) {
    const QPoint grip = onFigure();
    const QPoint start = window().pos();
    QStringList steps{QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                      QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 8; ++i) {
        steps << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove")
              << QString::number(grip.x() - 10 * i) << QString::number(grip.y() + 5 * i);
    }
    steps << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup")
          << QStringLiteral("1");
    run(QStringLiteral("xdotool"), steps);
    // The window follows the pointer exactly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().pos() == start + QPoint(-80, 40); }, 2000))
        << "the pet is at " << window().pos().x() << "," << window().pos().y();
    EXPECT_EQ(delegate->preDockFrame(), window().geometry());
    QTest::qWait(400);
    EXPECT_EQ(delegate->toggles, 0) << "a drag is no click";
}

TEST_F(PetWindowX11Test, ASecondLaunchExitsAtOnceAndBringsBackAMinimisedPet) {
    SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    QObject::connect(&instance, &SingleInstance::messageReceived, delegate.get(),
                     [this](const QStringList& arguments) {
                         if (arguments.isEmpty())
                             delegate->applicationShouldHandleReopen();
                     });
    delegate->hidePet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().isVisible(); }, 1000));

    QProcess second;
    second.start(QStringLiteral(WOBBLEFEN_BINARY), {});
    ASSERT_TRUE(second.waitForStarted());
    // The event loop must run for the first app to answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 5000))
        << "the second launch kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().isVisible(); }, 2000));
    EXPECT_FALSE(delegate->isPetMinimized());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
}

TEST_F(PetWindowX11Test, APetMinimisedByTheDesktopStaysMinimisedAsItDozesOffAndGrowsWhenBack) {
    window().showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().windowHandle()->isExposed(); }, 2000));
    const QSize awake = window().size();

    delegate->resizeForSleep(0.5);
    delegate->resizeForSleep(1);
    QTest::qWait(500);
    EXPECT_TRUE(window().isMinimized());
    EXPECT_FALSE(window().windowHandle()->isExposed()) << "the pet came back by itself";
    EXPECT_EQ(window().size(), awake);

    window().showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().size() == QSize(250, 330); }, 2000))
        << "the sleeping size once restored";
}

TEST_F(PetWindowX11Test, WithoutACompositorThePetIsCutToItsFigure) {
    ASSERT_FALSE(desktopWindows->hasCompositor()) << "openbox composites nothing";
    ASSERT_TRUE(window().isShapedByAlpha());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().shape().isEmpty(); }, 2000));
    const QRegion shape = window().shape();
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "the empty corner shows";
    EXPECT_FALSE(shape.contains(QPoint(179, 189)));
    EXPECT_LT(shape.boundingRect().width() * shape.boundingRect().height(), 180 * 190);
    // The figure itself is there: the middle of the mascot view.
    EXPECT_TRUE(shape.intersects(QRect(60, 60, 60, 60)));
}

TEST_F(PetWindowX11Test, WhileTheHoverButtonsShowTheShapeTakesThemAndTheWayToThemIn) {
    ASSERT_TRUE(window().isShapedByAlpha());
    const QPoint figure = onFigure();
    const QRegion figureOnly = window().shape();
    const QList<RurezChromeButton*> buttons = delegate->container()->chromeButtons();
    ASSERT_EQ(buttons.size(), 2);
    for (const RurezChromeButton* button : buttons)
        EXPECT_FALSE(figureOnly.contains(button->geometry().center()));

    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(figure.x()), QString::number(figure.y())});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return delegate->container()->chromeHoverVisible() &&
                   window().shape().contains(buttons[0]->geometry().center()) &&
                   window().shape().contains(buttons[1]->geometry().center());
        },
        2000))
        << "the buttons are not part of the window";
    // For a look at the buttons and their plate as the desktop shows them.
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QTest::qWait(300);
        const QRect frame = window().geometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x() - 20, frame.y() - 20, frame.width() + 40, frame.height() + 40)
            .save(folder + QStringLiteral("/pet-hover-buttons.png"));
    }
    // Every point of the straight way from the middle of the mascot to each button is in.
    const QPoint middle = delegate->rurez()->geometry().center();
    for (const RurezChromeButton* button : buttons) {
        const QPoint to = button->geometry().center();
        for (int i = 0; i <= 20; ++i) {
            const QPoint at = middle + (to - middle) * i / 20;
            EXPECT_TRUE(window().shape().contains(at)) << "a gap at " << at.x() << "," << at.y();
        }
    }

    // With the pointer gone the buttons go, and the window is the figure again.
    const QPoint away = window().mapToGlobal(QPoint(-300, 300));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(away.x()), QString::number(away.y())});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return buttons[0]->isHidden() && buttons[1]->isHidden() && window().shape() == figureOnly; },
        2000))
        << "the window kept the buttons' plate";
}
