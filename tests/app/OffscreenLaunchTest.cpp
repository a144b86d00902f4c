// The real program where there is no X server: with no display at all, or only ones that do not
// answer, it says so and ends; on the offscreen platform it starts over an empty home, stays up,
// answers a second start, says once which desktop features are off, and quits when asked, at once
// even while the calendar service never answers; and the platform it asks Qt for, or the one line
// it says instead.
#include "app/SystemServices.h"
#include "support/ClosedXDisplay.h"
#include "support/SilentDisplays.h"
#include "support/StalledCalendarBus.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

TEST(PreferredPlatform, XWaylandOnAWaylandSessionUnlessTheUserChose) {
    const QString wayland = QStringLiteral("WAYLAND_DISPLAY");
    const QString display = QStringLiteral("DISPLAY");
    const struct {
        const char* name;
        Environment environment;
        QStringList arguments;
        std::optional<QByteArray> platform;
    } cases[] = {
        {"wayland with xwayland", {{wayland, "wayland-0"}, {display, ":0"}}, {}, QByteArray("xcb;wayland")},
        {"wayland without an x server", {{wayland, "wayland-0"}}, {}, QByteArray("wayland")},
        {"an empty DISPLAY is none", {{wayland, "wayland-0"}, {display, ""}}, {}, QByteArray("wayland")},
        {"an empty WAYLAND_DISPLAY is none", {{wayland, ""}, {display, ":0"}}, {}, std::nullopt},
        {"an X display as an argument",
         {{wayland, "wayland-0"}},
         {"-display", ":1"},
         QByteArray("xcb;wayland")},
        {"x11 session", {{display, ":0"}}, {}, std::nullopt},
        {"nothing at all", {}, {}, std::nullopt},
        {"the user's variable",
         {{wayland, "wayland-0"}, {display, ":0"}, {QStringLiteral("QT_QPA_PLATFORM"), "wayland"}},
         {},
         std::nullopt},
        {"the user's argument",
         {{wayland, "wayland-0"}, {display, ":0"}},
         {"-platform", "wayland"},
         std::nullopt},
        {"the user's long argument",
         {{wayland, "wayland-0"}, {display, ":0"}},
         {"--platform", "offscreen"},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredPlatform(c.environment, c.arguments), c.platform) << c.name;
}

TEST(HasDisplay, AnXOrWaylandDisplayOrThePlatformTheUserChose) {
    const QString wayland = QStringLiteral("WAYLAND_DISPLAY");
    const QString display = QStringLiteral("DISPLAY");
    const struct {
        const char* name;
        Environment environment;
        QStringList arguments;
        bool has;
    } cases[] = {
        {"x11", {{display, ":0"}}, {}, true},
        {"wayland", {{wayland, "wayland-0"}}, {}, true},
        {"nothing at all", {}, {}, false},
        {"empty variables", {{wayland, ""}, {display, ""}}, {}, false},
        {"the user's platform", {{QStringLiteral("QT_QPA_PLATFORM"), "offscreen"}}, {}, true},
        {"the user's argument", {}, {"-platform", "offscreen"}, true},
        {"an X display as an argument", {}, {"-display", ":1"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasDisplay(c.environment, c.arguments), c.has) << c.name;
}

// The display that answers is used; with none that would be used answering, one line names them.
TEST(LaunchDisplay, UsesTheDisplayThatAnswersOrNamesTheOnesThatDoNot) {
    const QString wayland = QStringLiteral("WAYLAND_DISPLAY");
    const QString display = QStringLiteral("DISPLAY");
    const QString runtime = QStringLiteral("XDG_RUNTIME_DIR");
    const QString platform = QStringLiteral("QT_QPA_PLATFORM");
    const QString nothing = QStringLiteral("no display to show the pet on: nothing answers on ");
    const QStringList liveX{QStringLiteral(":0")};
    const QStringList liveWayland{QStringLiteral("/run/user/1000/wayland-0"), QStringLiteral("/tmp/w-abs")};
    const Environment session{{wayland, "wayland-0"}, {display, ":0"}, {runtime, "/run/user/1000"}};
    const Environment deadSession{{wayland, "wayland-9"}, {display, ":99"}, {runtime, "/run/user/1000"}};
    const struct {
        const char* name;
        Environment environment;
        QStringList arguments;
        std::optional<QByteArray> platform;
        QString failure;   // empty: it starts
        QStringList asked; // the displays tried, in order
    } cases[] = {
        {"x11", {{display, ":0"}}, {}, std::nullopt, {}, {"x11 :0"}},
        {"a closed x server",
         {{display, ":99"}},
         {},
         std::nullopt,
         nothing + "DISPLAY=:99 (X11)",
         {"x11 :99"}},
        {"xwayland answers", session, {}, QByteArray("xcb;wayland"), {}, {"x11 :0"}},
        {"xwayland gone, wayland answers",
         {{wayland, "wayland-0"}, {display, ":99"}, {runtime, "/run/user/1000"}},
         {},
         QByteArray("wayland"),
         {},
         {"x11 :99", "wayland /run/user/1000/wayland-0"}},
        {"neither answers",
         deadSession,
         {},
         std::nullopt,
         nothing + "DISPLAY=:99 (X11) or WAYLAND_DISPLAY=wayland-9 (Wayland)",
         {"x11 :99", "wayland /run/user/1000/wayland-9"}},
        {"a stale wayland socket",
         {{wayland, "wayland-9"}, {runtime, "/run/user/1000"}},
         {},
         std::nullopt,
         nothing + "WAYLAND_DISPLAY=wayland-9 (Wayland)",
         {"wayland /run/user/1000/wayland-9"}},
        {"a wayland socket by its path",
         {{wayland, "/tmp/w-abs"}},
         {},
         QByteArray("wayland"),
         {},
         {"wayland /tmp/w-abs"}},
        {"no runtime folder to find the socket in",
         {{wayland, "wayland-0"}},
         {},
         std::nullopt,
         nothing + "WAYLAND_DISPLAY=wayland-0 (Wayland, XDG_RUNTIME_DIR not set)",
         {}},
        {"a connection handed over by the compositor",
         {{wayland, "wayland-9"}, {QStringLiteral("WAYLAND_SOCKET"), "3"}},
         {},
         QByteArray("wayland"),
         {},
         {}},
        {"an x display as an argument",
         {{display, ":0"}},
         {"-display", ":99"},
         std::nullopt,
         nothing + "-display :99 (X11)",
         {"x11 :99"}},
        {"the user's x11, closed",
         {{display, ":99"}, {wayland, "wayland-0"}, {runtime, "/run/user/1000"}, {platform, "xcb"}},
         {},
         std::nullopt,
         nothing + "DISPLAY=:99 (X11)",
         {"x11 :99"}},
        {"the user's wayland without the variable",
         {{runtime, "/run/user/1000"}},
         {"-platform", "wayland"},
         std::nullopt,
         {},
         {"wayland /run/user/1000/wayland-0"}},
        {"the user's list falls back to offscreen",
         {{display, ":99"}, {platform, "xcb:nomitshm;offscreen"}},
         {},
         std::nullopt,
         {},
         {"x11 :99"}},
        {"the user's offscreen needs no display",
         deadSession,
         {"--platform", "offscreen"},
         std::nullopt,
         {},
         {}},
        {"nothing set at all", {}, {}, std::nullopt, noDisplayMessage(), {}},
        // Qt ignores an option with no value after it, and so does the app.
        {"a trailing -platform", {{display, ":0"}}, {"-platform"}, std::nullopt, {}, {"x11 :0"}},
        {"a trailing --platform on a wayland session",
         session,
         {"--platform"},
         QByteArray("xcb;wayland"),
         {},
         {"x11 :0"}},
        {"a trailing -display", {{display, ":0"}}, {"-display"}, std::nullopt, {}, {"x11 :0"}},
        {"only a trailing -display", {}, {"-display"}, std::nullopt, noDisplayMessage(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        const DisplayProbes probes{[&](const QString& name) {
                                       asked << QStringLiteral("x11 ") + name;
                                       return liveX.contains(name);
                                   },
                                   [&](const QString& path) {
                                       asked << QStringLiteral("wayland ") + path;
                                       return liveWayland.contains(path);
                                   }};
        const LaunchDisplay result = launchDisplay(c.environment, c.arguments, probes);
        EXPECT_EQ(result.failure.value_or(QString()).toStdString(), c.failure.toStdString());
        if (c.failure.isEmpty())
            EXPECT_EQ(result.platform, c.platform);
        EXPECT_EQ(asked, c.asked);
    }
}

const QString kOffscreenLine = QStringLiteral(
    "rurez: no X11 display (platform offscreen): the pet's place in the top-right corner, above other "
    "windows "
    "and on every desktop, the frontmost application and idle time, the hot keys, screenshots and meeting "
    "recording are off");

// The program over a home of its own, with no display and no session bus.
class OffscreenLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"home", "data", "config", "cache", "runtime"})
            ASSERT_TRUE(QDir().mkpath(root.file(QString::fromLatin1(folder))));
        QFile::setPermissions(root.file(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        for (const char* gone :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MARKET_CONFIG_PATH", "MAIN_MODEL_ID",
              "MAIN_MODEL_API_KEY", "MAIN_MODEL_BASE_URL"})
            environment.remove(QString::fromLatin1(gone));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), root.file(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.file(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.file(QStringLiteral("runtime")));
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void start(QProcess& process) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root.path());
        process.start(QStringLiteral(WOBBLEFEN_BINARY), {});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // As start, with only the platform and display variables in `displays` of those three.
    void startOn(QProcess& process, const QMap<QString, QString>& displays) {
        for (const char* reset : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(reset));
        for (auto it = displays.begin(); it != displays.end(); ++it)
            environment.insert(it.key(), it.value());
        start(process);
    }
    QString dataFile(const QString& name) const {
        return root.file(QStringLiteral("data/Wobblefen/")) + name;
    }
    static int count(const QString& text, const QString& line) { return int(text.split(u'\n').count(line)); }

    TempDataDir root;
    QProcessEnvironment environment;
    QProcess app;
};

// Where there is nowhere to show the pet, or nothing answers on the display given, the program says
// so and ends; offscreen it runs (below).
TEST_F(OffscreenLaunch, WithoutADisplayItSaysWhatIsMissingAndEndsWithStatusOne) {
    const QString noDisplay = QStringLiteral("rurez: ") + noDisplayMessage();
    const QString closed = closedXDisplay();
    // A socket left behind by a compositor that is gone, and a name with no socket at all.
    const QString staleSocket = QStringLiteral("wayland-stale");
    {
        const QByteArray path = QFile::encodeName(root.file(QStringLiteral("runtime/")) + staleSocket);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays; nothing listens on it
    }
    const QString nothing = QStringLiteral("rurez: no display to show the pet on: nothing answers on ");
    const struct {
        const char* name;
        QMap<QString, QString> set;
        std::optional<int> exitCode; // none: it runs
        QString line;
    } starts[] = {
        {"no display at all", {}, 1, noDisplay},
        {"empty display variables",
         {{QStringLiteral("DISPLAY"), QString()}, {QStringLiteral("WAYLAND_DISPLAY"), QString()}},
         1,
         noDisplay},
        {"a closed x server",
         {{QStringLiteral("DISPLAY"), closed}},
         1,
         nothing + "DISPLAY=" + closed + " (X11)"},
        {"a wayland display with no compositor",
         {{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-missing")}},
         1,
         nothing + "WAYLAND_DISPLAY=wayland-missing (Wayland)"},
        {"neither answers",
         {{QStringLiteral("DISPLAY"), closed}, {QStringLiteral("WAYLAND_DISPLAY"), staleSocket}},
         1,
         nothing + "DISPLAY=" + closed + " (X11) or WAYLAND_DISPLAY=" + staleSocket + " (Wayland)"},
        {"the offscreen platform chosen",
         {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
         std::nullopt,
         kOffscreenLine},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        QProcess process;
        startOn(process, s.set);
        QString log;
        if (s.exitCode) {
            ASSERT_TRUE(process.waitForFinished(10000)) << "it kept running";
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no abort";
            EXPECT_EQ(process.exitCode(), *s.exitCode);
            log = QString::fromUtf8(process.readAllStandardError());
            EXPECT_EQ(log.trimmed().toStdString(), s.line.toStdString()) << "that one line and nothing else";
        } else {
            // Up, and past the line that says what is off.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    log += QString::fromUtf8(process.readAllStandardError());
                    return process.state() != QProcess::Running || log.contains(s.line);
                },
                15000));
            EXPECT_EQ(process.state(), QProcess::Running) << log.toStdString();
            process.kill();
            process.waitForFinished(5000);
            EXPECT_EQ(count(log, s.line), 1) << log.toStdString();
        }
    }
}

// A display that accepts the connection and never answers (an X server stopped with SIGSTOP, a
// Wayland socket nothing serves) counts as not answering once its few seconds have passed: the one
// line and status 1, not a start that hangs with nothing said.
TEST_F(OffscreenLaunch, ADisplayThatAcceptsButNeverAnswersCountsAsNotAnswering) {
    StoppedXServer stopped;
    ASSERT_FALSE(stopped.display().isEmpty()) << "no X server to stop";
    const QString silentName = QStringLiteral("wayland-silent");
    SilentWaylandSocket silent(root.file(QStringLiteral("runtime/")) + silentName);
    ASSERT_TRUE(silent.isListening());
    const QString nothing = QStringLiteral("rurez: no display to show the pet on: nothing answers on ");
    const QString x11 = QStringLiteral("DISPLAY=") + stopped.display() + QStringLiteral(" (X11)");
    const QString wayland = QStringLiteral("WAYLAND_DISPLAY=") + silentName + QStringLiteral(" (Wayland)");
    const struct {
        const char* name;
        QMap<QString, QString> set;
        QString line;
    } starts[] = {
        {"a stopped x server", {{QStringLiteral("DISPLAY"), stopped.display()}}, nothing + x11},
        {"a silent wayland socket", {{QStringLiteral("WAYLAND_DISPLAY"), silentName}}, nothing + wayland},
        {"both",
         {{QStringLiteral("DISPLAY"), stopped.display()}, {QStringLiteral("WAYLAND_DISPLAY"), silentName}},
         nothing + x11 + QStringLiteral(" or ") + wayland},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        QProcess process;
        startOn(process, s.set);
        // A few seconds for each display; far more allowed on a busy machine.
        ASSERT_TRUE(process.waitForFinished(40000)) << "it hangs on the display";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString(),
                  s.line.toStdString());
    }
}

TEST_F(OffscreenLaunch, StartsStaysUpAnswersASecondStartAndQuitsWhenAsked) {
    start(app);
    // Launched: the coordinator has started the day's session in the new data folder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.state() != QProcess::Running ||
                   QFile::exists(dataFile(QStringLiteral("sessions.json")));
        },
        20000))
        << "no session was started";
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().constData();

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_EQ(app.state(), QProcess::Running) << "the first app went with the second start";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000)) << "the app did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(count(log, kOffscreenLine), 1) << log.toStdString();
    // The one-app socket went with it.
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("runtime/wobblefen.socket"))));
}

// The user agreed to calendar access in an earlier run, and the calendar service's start never
// completes: one quit request still ends the app at once (it waited some 20 s for the D-Bus call
// to time out), with calendar sync off as it is by default.
TEST_F(OffscreenLaunch, QuitsAtOnceWhileTheCalendarServiceNeverAnswers) {
    StalledCalendarBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private bus";
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    ASSERT_TRUE(QDir().mkpath(dataFile(QString())));
    QFile consent(dataFile(QStringLiteral("calendar-access.json")));
    ASSERT_TRUE(consent.open(QIODevice::WriteOnly));
    consent.write(R"({"events": true})");
    consent.close();

    start(app);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.state() != QProcess::Running ||
                   (QFile::exists(dataFile(QStringLiteral("sessions.json"))) && bus.startBegun());
        },
        // A loaded machine took more than 20 s to start the app this far.
        60000))
        << "the calendar service was never asked (session started: "
        << QFile::exists(dataFile(QStringLiteral("sessions.json"))) << ")\n"
        << app.readAllStandardError().constData();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().constData();
    // Well into the wait for the service, well before D-Bus gives up on it.
    QTest::qWait(2000);

    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << "the app did not quit";
    EXPECT_LT(quitting.elapsed(), 8000) << "quitting waited for the calendar service";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().constData();
}

} // namespace
