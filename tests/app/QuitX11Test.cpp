// The real program under Xvfb and openbox over a finished setup: one quit request (SIGTERM, SIGINT,
// SIGHUP, Ctrl+Q) ends it with status 0 whatever windows show, the chat panel with the mascot docked
// or still flying into it, and settings; and the start after it is an app of its own. Started
// ignoring SIGHUP (nohup), it keeps running on it.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace {

QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The frame of the shown window of that exact title, once there is one.
std::optional<QRect> shownWindow(const QString& title) {
    const QString id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), u'^' + title + u'$'})
                           .section(u'\n', 0, 0);
    if (id.isEmpty())
        return std::nullopt;
    const QStringList shell =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n');
    auto value = [&](const QString& key) {
        for (const QString& line : shell) {
            if (line.startsWith(key + u'='))
                return line.section(u'=', 1).toInt();
        }
        return 0;
    };
    return QRect(value(QStringLiteral("X")), value(QStringLiteral("Y")), value(QStringLiteral("WIDTH")),
                 value(QStringLiteral("HEIGHT")));
}

// Polls less often than QTest::qWaitFor: each look runs xdotool.
template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

enum class Request { sigterm, sigint, sighup, ctrlQ };

class QuitX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // A finished setup, and no briefing to ask a model for as the panel opens.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Wobblefen");
        ASSERT_TRUE(QDir().mkpath(data));
        QFile settings(data + QStringLiteral("/settings.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"dailyBriefingEnabled": false, "hasCompletedOnboarding": true})");
    }
    void TearDown() override {
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(5000);
        }
    }

    // Starts the program; it must be an app of its own that shows its pet (a start handed to a
    // running app ends at once). `ignoringHangUp`: started as nohup starts it, SIGHUP ignored.
    void start(int run, bool ignoringHangUp = false) {
        app = std::make_unique<QProcess>();
        if (ignoringHangUp)
            app->setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // New settings each start, as a person changing their model between runs would.
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("model-%1").arg(run));
        app->setProcessEnvironment(environment);
        app->start(QStringLiteral(WOBBLEFEN_BINARY), {});
        ASSERT_TRUE(app->waitForStarted(5000));
        ASSERT_TRUE(waitFor(
            [&] { return app->state() != QProcess::Running || shownWindow(QStringLiteral("Rurez")); }, 15000))
            << "the pet never showed";
        ASSERT_EQ(app->state(), QProcess::Running)
            << "start " << run
            << " was handed to an app that was quitting: " << app->readAllStandardError().constData();
    }

    // Super+Shift+K, until the panel shows (the hot keys follow the pet's first frame; a press that
    // came too early did nothing).
    static bool openChat() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("super+shift+k")});
            if (waitFor([] { return shownWindow(QStringLiteral("Wobblefen Chat")).has_value(); }, 3000))
                return true;
        }
        return false;
    }

    // The panel's settings button, the last one of its header. Again while settings do not show: on
    // a busy machine the panel can pause in its growth long enough to look at rest, and the click
    // then lands where the button is not yet.
    static bool openSettings() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Where the panel comes to rest: it grows into its place as it opens.
            std::optional<QRect> panel = shownWindow(QStringLiteral("Wobblefen Chat"));
            std::optional<QRect> before;
            if (!waitFor(
                    [&] {
                        before = std::exchange(panel, shownWindow(QStringLiteral("Wobblefen Chat")));
                        return panel && panel == before;
                    },
                    3000))
                continue;
            xdotool({QStringLiteral("mousemove"), QString::number(panel->right() - 22),
                     QString::number(panel->top() + 14), QStringLiteral("click"), QStringLiteral("1")});
            if (waitFor([] { return shownWindow(QStringLiteral("Wobblefen Settings")).has_value(); }, 4000))
                return true;
        }
        return false;
    }

    void ask(Request request) {
        // No process id once it ended: kill(0, …) would signal this test's whole process group.
        const auto signal = [this](int number) {
            if (const pid_t pid = pid_t(app->processId()); pid > 0)
                ::kill(pid, number);
        };
        switch (request) {
        case Request::sigterm:
            signal(SIGTERM);
            break;
        case Request::sigint:
            signal(SIGINT);
            break;
        case Request::sighup:
            signal(SIGHUP);
            break;
        case Request::ctrlQ:
            // To the window in front: the panel, or settings over it.
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
            break;
        }
    }

    struct Quit {
        const char* name;
        Request request;
        // Asked while the mascot still flies into the panel.
        bool midFlight = false;
    };

    // Each request to an app of its own, with the panel (and settings) open; each start after the
    // first also shows that the app before it left nothing to hand the start to.
    void quitsAtOnce(std::initializer_list<Quit> quits, bool withSettings) {
        int run = 0;
        for (const Quit& quit : quits) {
            SCOPED_TRACE(quit.name);
            ASSERT_NO_FATAL_FAILURE(start(++run));
            ASSERT_TRUE(openChat()) << "the chat panel never opened";
            if (withSettings)
                ASSERT_TRUE(openSettings()) << "settings never opened";
            else if (!quit.midFlight)
                QTest::qWait(800); // the mascot has landed
            ask(quit.request);
            ASSERT_TRUE(app->waitForFinished(4000)) << "still running after one quit request";
            EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app->exitCode(), 0) << app->readAllStandardError().constData();
        }
    }

    std::unique_ptr<QProcess> app;
};

} // namespace

TEST_F(QuitX11Test, OneQuitRequestEndsTheAppWithTheChatPanelOpen) {
    quitsAtOnce({{"SIGTERM as the panel opens", Request::sigterm, true},
                 {"SIGINT", Request::sigint},
                 {"SIGHUP", Request::sighup},
                 {"Ctrl+Q in the panel", Request::ctrlQ}},
                false);
}

// Started as nohup starts it, the program keeps running when its terminal closes (SIGHUP) for the
// time a quit request takes, and still quits on SIGTERM.
TEST_F(QuitX11Test, AnAppStartedIgnoringSIGHUPKeepsRunningOnIt) {
    ASSERT_NO_FATAL_FAILURE(start(1, true));
    ASSERT_TRUE(openChat()) << "the chat panel never opened";
    ask(Request::sighup);
    EXPECT_FALSE(app->waitForFinished(4000))
        << "ended on SIGHUP: " << app->readAllStandardError().constData();
    ask(Request::sigterm);
    ASSERT_TRUE(app->waitForFinished(4000)) << "still running after SIGTERM";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

TEST_F(QuitX11Test, OneQuitRequestEndsTheAppWithSettingsOpenFromThePanel) {
    quitsAtOnce({{"SIGTERM", Request::sigterm}, {"Ctrl+Q in settings", Request::ctrlQ}}, true);
}
