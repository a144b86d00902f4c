// The real program where there is no X server: with no display at all it says so and ends; on the
// offscreen platform it starts over an empty home, stays up, answers a second start, says once which
// desktop features are off, and quits when asked; and the platform it asks Qt for.
#include "app/SystemServices.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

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
    QString dataFile(const QString& name) const {
        return root.file(QStringLiteral("data/Wobblefen/")) + name;
    }
    static int count(const QString& text, const QString& line) { return int(text.split(u'\n').count(line)); }

    TempDataDir root;
    QProcessEnvironment environment;
    QProcess app;
};

// Where there is nowhere to show the pet the program says so and ends; offscreen it runs (below).
TEST_F(OffscreenLaunch, WithoutADisplayItSaysWhatIsMissingAndEndsWithStatusOne) {
    const QString noDisplay = QStringLiteral("rurez: ") + noDisplayMessage();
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
        {"the offscreen platform chosen",
         {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
         std::nullopt,
         kOffscreenLine},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (auto it = s.set.begin(); it != s.set.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess process;
        start(process);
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

} // namespace
