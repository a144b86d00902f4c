// The X11 desktop under Xvfb and openbox: the frontmost application and its name, idle time, and
// window and display captures, with windows of a helper program that carry a given identity.
#include "platform/ScreenCaptureError.h"
#include "platform/linux/DesktopFileNames.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"
#include "platform/linux/X11ScreenGrabber.h"
#include "situation/ScreenCaptureService.h"
#include "support/RunTask.h"

#include <QAbstractNativeEventFilter>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>
#include <xcb/xcb.h>

using namespace wobblefen;

namespace {

// Runs a helper window until the object goes.
class TestWindow {
public:
    explicit TestWindow(const QStringList& arguments) {
        m_process.start(QStringLiteral(WOBBLEFEN_TEST_WINDOW), arguments);
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(5000);
        id = xcb_window_t(m_process.readLine().trimmed().toULong());
    }
    ~TestWindow() { close(); }

    void close() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    xcb_window_t id = 0;

private:
    QProcess m_process;
};

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool near(QRgb pixel, QRgb expected, int tolerance = 24) {
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// One of our own windows filled with one colour.
void fill(QWidget& window, QRgb colour, const QRect& geometry) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(colour));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(geometry);
}

// The four frame extents (left, right, top, bottom) that the window manager gives a window, read
// with xprop.
QList<int> frameExtents(xcb_window_t window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    QList<int> extents;
    for (const QString& part : out.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
        extents << part.trimmed().toInt();
    return extents;
}

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ewmh = X11Ewmh::fromApplication();
        ASSERT_TRUE(ewmh) << "needs the xcb platform";
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        ASSERT_FALSE(data.isEmpty());
        QDir().mkpath(data + QStringLiteral("/applications"));
        writeDesktopFile(QStringLiteral("org.example.Paint"), "[Desktop Entry]\nType=Application\n"
                                                              "Name=Paint\nName[de]=Malen\nExec=paint\n");
        writeDesktopFile(QStringLiteral("org.kde.kwrite"), "[Desktop Entry]\nName=KWrite\n"
                                                           "Name[de_DE]=KWrite\\sTexteditor\n");
        writeDesktopFile(QStringLiteral("scribble"), "[Desktop Action New]\nName=New Scribble\n");
        provider = std::make_shared<X11FrontmostVovProvider>(
            ewmh, DesktopFileNames({data}, QStringLiteral("de_DE.UTF-8")));
    }

    static void writeDesktopFile(const QString& id, const QByteArray& contents) {
        QFile file(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/") + id +
                   QStringLiteral(".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Makes the window active and waits until the window manager says so.
    bool activate(xcb_window_t window) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            if (ewmh->activeWindow() == window)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    std::shared_ptr<X11Ewmh> ewmh;
    std::shared_ptr<X11FrontmostVovProvider> provider;
};

} // namespace

TEST_F(X11DesktopTest, FrontmostApplicationIsNamedFromItsDesktopFile) {
    const QString pid = QString::number(::getpid());
    const struct {
        const char* name;
        QStringList arguments;
        std::optional<FrontmostVov> expected;
    } cases[] = {
        {"desktop id with a localized name",
         {"--class", "paint,Paint", "--desktop-id", "org.example.Paint", "--pid", pid},
         FrontmostVov{"Malen", "org.example.Paint"}},
        {"desktop id without a class",
         {"--desktop-id", "org.example.Paint"},
         FrontmostVov{"Malen", "org.example.Paint"}},
        {"KDE desktop file with its suffix",
         {"--class", "kwrite,KWrite", "--kde-desktop-file", "org.kde.kwrite.desktop"},
         FrontmostVov{"KWrite Texteditor", "org.kde.kwrite"}},
        {"the class, lower-cased, names it without a desktop file",
         {"--class", "scribble,Scribble"},
         FrontmostVov{"Scribble", "scribble"}},
        {"a desktop id without a desktop file",
         {"--class", "notes,Notes", "--desktop-id", "org.example.Notes"},
         FrontmostVov{"Notes", "org.example.Notes"}},
        {"an id that is a path is not one",
         {"--class", "evil,Evil", "--desktop-id", "../../../etc/passwd"},
         FrontmostVov{"Evil", "evil"}},
        {"an id of invalid UTF-8 is not one",
         {"--class", "odd,Odd", "--desktop-id", "org.\\xff\\xfe.Odd"},
         FrontmostVov{"Odd", "odd"}},
        {"a Latin-1 class",
         {"--class", "cafe,Caf\\xe9"},
         FrontmostVov{QString::fromUtf8("Café"), QString::fromUtf8("café")}},
        {"neither id nor class: no application", {"--name", "Untitled"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(c.arguments);
        ASSERT_NE(window.id, 0u);
        ASSERT_TRUE(activate(window.id));
        EXPECT_EQ(provider->frontmostVov(), c.expected);
        EXPECT_EQ(provider->sample().vov, c.expected) << "asked together with the idle time";
    }
}

TEST_F(X11DesktopTest, AConnectionApartReadsTheSameDesktop) {
    const std::shared_ptr<X11Ewmh> apart = ewmh->connectApart();
    ASSERT_TRUE(apart);
    EXPECT_NE(apart->connection(), ewmh->connection());
    EXPECT_EQ(apart->root(), ewmh->root());
    TestWindow window({"--class", "paint,Paint"});
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(activate(window.id));
    const auto [active, idle] = apart->activeWindowAndIdle();
    EXPECT_EQ(active, ewmh->activeWindow());
    EXPECT_TRUE(idle);
    const auto identity = apart->identity(window.id);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->wmClass, QStringLiteral("Paint"));
}

TEST_F(X11DesktopTest, AWindowThatIsGoneIsNoApplication) {
    TestWindow window({"--class", "gone,Gone"});
    ASSERT_NE(window.id, 0u);
    EXPECT_EQ(provider->applicationOf(window.id), (FrontmostVov{"Gone", "gone"}));
    window.close();
    QTest::qWait(100);
    EXPECT_FALSE(provider->applicationOf(window.id));
    EXPECT_FALSE(ewmh->identity(window.id));
    EXPECT_FALSE(ewmh->appearance(window.id));
    EXPECT_FALSE(ewmh->topLevelAncestor(window.id));
    // A window id that never existed.
    EXPECT_FALSE(provider->applicationOf(0x7ffffff0));
}

TEST_F(X11DesktopTest, InputResetsTheIdleTime) {
    QTest::qWait(1200);
    EXPECT_GE(provider->idleSeconds(), 1.0);
    EXPECT_GE(provider->sample().idleSeconds, 1.0);
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {"mousemove", "10", "10", "mousemove", "60", "40"}));
    EXPECT_LT(provider->idleSeconds(), 0.5);
    EXPECT_LT(provider->sample().idleSeconds, 0.5);

    // Asked ahead, the answer is the desktop's at the asking, taken by the next sample only.
    QTest::qWait(1200);
    ASSERT_TRUE(provider->requestSample());
    QTest::qWait(100);
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {"mousemove", "20", "20", "mousemove", "70", "50"}));
    EXPECT_GE(provider->sample().idleSeconds, 1.0);
    EXPECT_LT(provider->sample().idleSeconds, 0.5);
}

TEST_F(X11DesktopTest, CapturesTheFrontmostWindowWithItsFrame) {
    auto grabber = std::make_shared<X11ScreenGrabber>(ewmh, provider);
    ScreenCaptureService service(grabber);

    TestWindow window({"--class", "sheet,Sheet", "--name", "Quarterly report", "--colour", "3366cc",
                       "--geometry", "320x240+200+150"});
    ASSERT_TRUE(activate(window.id));
    const QList<int> extents = frameExtents(window.id);
    ASSERT_EQ(extents.size(), 4);
    const CapturedScreenshot shot = test::runTask(service.captureForCurrentContext({}));
    EXPECT_EQ(shot.description, QStringLiteral("Captured window \"Quarterly report\" of Sheet"));
    const QImage image = QImage::fromData(shot.jpegData, "JPEG");
    EXPECT_EQ(image.size(), QSize(320 + extents[0] + extents[1], 240 + extents[2] + extents[3]));
    EXPECT_TRUE(near(image.pixel(extents[0] + 160, extents[2] + 120), qRgb(0x33, 0x66, 0xcc)));

    // A title of invalid UTF-8, far longer than the 4 KiB read.
    TestWindow odd({"--class", "sheet,Sheet", "--name", "\\xff" + QString(10000, u'a'), "--undecorated",
                    "--geometry", "200x100+50+50"});
    ASSERT_TRUE(activate(odd.id));
    const CapturedScreenshot oddShot = test::runTask(service.captureForCurrentContext({}));
    EXPECT_TRUE(oddShot.description.startsWith(QStringLiteral("Captured window \"\uFFFDaaa")));
    EXPECT_EQ(oddShot.description.section(u'"', 1, 1).size(), 4096)
        << "one replacement and 4095 of 4096 bytes";
    EXPECT_EQ(QImage::fromData(oddShot.jpegData, "JPEG").size(), QSize(200, 100));

    // An excluded application is refused before anything is grabbed.
    EXPECT_THROW(test::runTask(service.captureForCurrentContext({QStringLiteral("sheet")})),
                 ScreenCaptureError);
}

TEST_F(X11DesktopTest, DisplayCaptureLeavesOurWindowsOut) {
    auto grabber = std::make_shared<X11ScreenGrabber>(ewmh, provider);
    ScreenCaptureService service(grabber);
    const QRgb green = qRgb(0x20, 0xa0, 0x40);
    const QRgb magenta = qRgb(0xff, 0x00, 0xff);

    TestWindow beneath(
        {"--class", "board,Board", "--colour", "20a040", "--undecorated", "--geometry", "900x600+0+0"});
    ASSERT_TRUE(activate(beneath.id));
    QWidget ours;
    ours.setWindowTitle(QStringLiteral("Wobblefen chat"));
    fill(ours, magenta, QRect(250, 200, 300, 200));
    ours.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));
    ASSERT_TRUE(activate(xcb_window_t(ours.winId())));
    QTest::qWait(100);
    const QRect frame = ours.frameGeometry();
    ASSERT_GT(frame.height(), ours.height()) << "decorated, so the frame is hidden too";

    // Two at once: the second waits for the first.
    auto first = service.captureForCurrentContext({});
    auto second = service.captureForCurrentContext({});
    const QList<CapturedScreenshot> shots{test::runTask(std::move(first)), test::runTask(std::move(second))};
    for (const CapturedScreenshot& shot : shots) {
        EXPECT_EQ(shot.description, QStringLiteral("Captured the main display"));
        const QImage image = QImage::fromData(shot.jpegData, "JPEG");
        ASSERT_EQ(image.size(), QGuiApplication::primaryScreen()->size());
        int ourPixels = 0;
        int notBeneath = 0;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                ourPixels += near(image.pixel(x, y), magenta, 60);
                if (frame.adjusted(4, 4, -4, -4).contains(x, y))
                    notBeneath += !near(image.pixel(x, y), green);
            }
        }
        EXPECT_EQ(ourPixels, 0);
        EXPECT_EQ(notBeneath, 0) << "the window beneath shows where ours is";
    }

    // Ours is back as it was, still in front and active.
    EXPECT_EQ(ewmh->activeWindow(), xcb_window_t(ours.winId()));
    // (It shows again once Qt has answered the server's expose event with a repaint.)
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage after = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return near(after.pixel(ours.geometry().center()), magenta, 4);
        },
        2000));
}

// What the capture's exclusions stand on: whether the window in front is ours, and which other
// applications show on the main display (not a minimised one).
TEST_F(X11DesktopTest, OurWindowInFrontAndTheApplicationsOnTheDisplay) {
    auto grabber = std::make_shared<X11ScreenGrabber>(ewmh, provider);
    ScreenCaptureService service(grabber);
    TestWindow board(
        {"--class", "board,Board", "--colour", "20a040", "--undecorated", "--geometry", "300x200+0+0"});
    TestWindow gone({"--class", "gone,Gone", "--undecorated", "--geometry", "200x100+40+40"});
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {"windowminimize", "--sync", QString::number(gone.id)}));
    ASSERT_TRUE(activate(board.id));
    EXPECT_FALSE(provider->sample().ours);

    QWidget ours;
    ours.setWindowTitle(QStringLiteral("Wobblefen chat"));
    fill(ours, qRgb(0xff, 0x00, 0xff), QRect(400, 300, 200, 150));
    ours.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));
    ASSERT_TRUE(activate(xcb_window_t(ours.winId())));
    const FrontmostVovProviding::Sample sample = provider->sample();
    EXPECT_TRUE(sample.ours);
    EXPECT_TRUE(sample.vov) << "our own application is still named";

    EXPECT_EQ(grabber->applicationsOnMainDisplay(), (QList<FrontmostVov>{{"Board", "board"}}));
    try {
        test::runTask(service.captureForCurrentContext({QStringLiteral("board")}));
        ADD_FAILURE() << "captured the display with an excluded window on it";
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e.description(),
                  QStringLiteral("Screenshots are disabled while Board is on screen (excluded app)."));
    }
    EXPECT_EQ(test::runTask(service.captureForCurrentContext({QStringLiteral("gone")})).description,
              QStringLiteral("Captured the main display"));
}

TEST_F(X11DesktopTest, AGrowingShapeWakesTheWindowWithNoExposeAndKeepsItsPixels) {
    // Without a compositor a breathing figure reshapes its window every frame: each new shape, and
    // the window manager's frame following it, would otherwise send the window an expose to answer.
    class ExposeCounter final : public QAbstractNativeEventFilter {
    public:
        xcb_window_t window = 0;
        int exposes = 0;
        bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            if ((event->response_type & 0x7f) == XCB_EXPOSE &&
                reinterpret_cast<const xcb_expose_event_t*>(event)->window == window)
                ++exposes;
            return false;
        }
    };
    const QRgb green = qRgb(0x20, 0xa0, 0x40);
    const QRgb magenta = qRgb(0xff, 0x00, 0xff);
    TestWindow beneath(
        {"--class", "board,Board", "--colour", "20a040", "--undecorated", "--geometry", "600x500+0+0"});
    QWidget ours(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fill(ours, magenta, QRect(100, 100, 200, 200));
    ours.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));
    QWindow* handle = ours.windowHandle();
    const auto pixel = [&](QPoint at) {
        // Where the X server has the window: on a busy machine Qt's idea of it can lag behind the
        // window manager's placement.
        xcb_connection_t* connection =
            qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_translate_coordinates_reply_t* placed = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, xcb_window_t(ours.winId()), root, 0, 0),
            nullptr);
        const QPoint origin = placed ? QPoint(placed->dst_x, placed->dst_y) : ours.mapToGlobal(QPoint(0, 0));
        std::free(placed);
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x() + at.x(), origin.y() + at.y(), 1, 1)
            .toImage()
            .pixel(0, 0);
    };

    X11DesktopWindows desktop;
    desktop.setShape(handle, QRegion(0, 0, 50, 50));
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(pixel(QPoint(150, 150)), green); }, 2000))
        << "cut: the window beneath shows";
    EXPECT_TRUE(near(pixel(QPoint(25, 25)), magenta));

    ExposeCounter counter;
    counter.window = xcb_window_t(ours.winId());
    QCoreApplication::instance()->installNativeEventFilter(&counter);
    for (int size : {100, 150, 200}) {
        desktop.setShape(handle, QRegion(0, 0, size, size));
        ours.repaint(); // the caller puts what the shape takes in
        QTest::qWait(150);
    }
    QCoreApplication::instance()->removeNativeEventFilter(&counter);
    EXPECT_EQ(counter.exposes, 0);
    EXPECT_TRUE(near(pixel(QPoint(150, 150)), magenta));
    EXPECT_TRUE(near(pixel(QPoint(195, 195)), magenta));

    // Lifting the cut works the same way.
    desktop.setShape(handle, QRegion());
    ours.repaint();
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(pixel(QPoint(199, 0)), magenta); }, 2000));
}
