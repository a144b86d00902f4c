// The real program on a Wayland session without XWayland (a headless Weston, no DISPLAY): it runs
// natively, shows the pet and the setup, says once which desktop features are off, and quits with
// status 0 when asked; with DISPLAY naming an X server that is gone, or one that never answers, it goes
// to Wayland; a -platform with no value is ignored.
#include "support/ClosedXDisplay.h"
#include "support/SilentDisplays.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// What the compositor was told so far (the wrapper has it log every client's requests).
QString compositorLog() {
    QFile file(qEnvironmentVariable("WOBBLEFEN_WESTON_LOG"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool toplevelTitled(const QString& title) {
    return compositorLog().contains(QStringLiteral(".set_title(\"") + title + QStringLiteral("\")"));
}

// Starts the program with `display` as DISPLAY (none when empty) beside the live compositor: it
// says it runs on Wayland (past any X probe's few seconds, with a wide margin for a busy machine)
// and quits with status 0 at SIGTERM. `log` gets what it wrote.
void runsOnWaylandAndQuits(const QString& display, const QStringList& arguments, QString& log) {
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(WOBBLEFEN_BINARY), arguments);
    ASSERT_TRUE(app.waitForStarted(5000));
    const QString onWayland = QStringLiteral("rurez: no X11 display (platform wayland)");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log += QString::fromUtf8(app.readAllStandardError());
            return app.state() != QProcess::Running || log.contains(onWayland);
        },
        40000))
        << "it hangs: " << log.toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << log.toStdString();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000)) << "the app did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    log += QString::fromUtf8(app.readAllStandardError());
}

} // namespace

TEST(WaylandLaunch, RunsNativelyWithTheX11OnlyFeaturesOffAndQuitsWhenAsked) {
    ASSERT_FALSE(qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) << "no compositor";
    ASSERT_TRUE(qEnvironmentVariable("DISPLAY").isEmpty());

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing chosen: the program picks Wayland itself.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(WOBBLEFEN_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    const QString sessions =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Wobblefen/sessions.json");
    // A first start: the pet, and the setup over a home without settings.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.state() != QProcess::Running ||
                   (QFile::exists(sessions) && toplevelTitled(QStringLiteral("Rurez")) &&
                    toplevelTitled(QStringLiteral("Wobblefen Setup")));
        },
        20000))
        << compositorLog().right(2000).toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().constData();

    // For a look at the desktop as Weston shows it.
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QTest::qWait(1000);
        QProcess shooter;
        shooter.setWorkingDirectory(folder);
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        shooter.waitForFinished(5000);
    }

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(5000)) << "the app did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(
        log.split(u'\n').count(QStringLiteral(
            "rurez: no X11 display (platform wayland): the pet's place in the top-right corner, above other "
            "windows and on every desktop, the frontmost application and idle time, the hot keys, "
            "screenshots and meeting recording are off")),
        1)
        << log.toStdString();
}

// XWayland gone, its DISPLAY left behind: the compositor answers, so the program runs there without
// first trying X.
TEST(WaylandLaunch, AClosedXDisplayBesideALiveCompositorRunsOnWayland) {
    ASSERT_FALSE(qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) << "no compositor";
    QString log;
    runsOnWaylandAndQuits(wobblefen::test::closedXDisplay(), {}, log);
    EXPECT_FALSE(log.contains(QStringLiteral("xcb"))) << log.toStdString();
}

// An X server that accepts and never answers (stopped with SIGSTOP) beside a live compositor: past
// the X probe's few seconds the program runs on Wayland; and a -platform with nothing after it is
// ignored, as Qt does, so the program picks Wayland itself.
TEST(WaylandLaunch, AStoppedXServerOrATrailingPlatformOptionStillRunsOnWayland) {
    ASSERT_FALSE(qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) << "no compositor";
    wobblefen::test::StoppedXServer stopped;
    ASSERT_FALSE(stopped.display().isEmpty()) << "no X server to stop";
    const struct {
        const char* name;
        QString display; // empty: none
        QStringList arguments;
    } starts[] = {
        {"a trailing -platform", QString(), {QStringLiteral("-platform")}},
        {"a stopped x server", stopped.display(), {}},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        QString log;
        runsOnWaylandAndQuits(s.display, s.arguments, log);
    }
}
