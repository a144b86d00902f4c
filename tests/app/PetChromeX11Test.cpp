// The pet's hover buttons in the real program on an X server without a compositor (Xvfb and
// openbox), where the pet's window is cut to its figure: the pointer goes from the figure to a
// button at a person's pace through the X server, and the click there quits or minimises.
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace wobblefen::test;

namespace {

// Points on the buttons' discs (16 points wide, 8 from the window's top-left corner, 4 apart) below
// their glyphs, as a person might press them.
constexpr QPoint kMinimizeButton(16, 20);
constexpr QPoint kQuitButton(36, 20);

QString run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class PetChromeX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        for (const char* folder : {"home", "data/Wobblefen", "config", "cache", "runtime"})
            ASSERT_TRUE(QDir().mkpath(root.file(QString::fromLatin1(folder))));
        QFile::setPermissions(root.file(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A finished setup, so no setup window opens over the desktop.
        root.write(QStringLiteral("data/Wobblefen/settings.json"),
                   R"({"hasCompletedOnboarding": true, "dailyBriefingEnabled": false})");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* gone : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MARKET_CONFIG_PATH",
                                 "MAIN_MODEL_ID", "MAIN_MODEL_API_KEY", "MAIN_MODEL_BASE_URL"})
            environment.remove(QString::fromLatin1(gone));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), root.file(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.file(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.file(QStringLiteral("runtime")));
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(root.path());
        app.start(QStringLiteral(WOBBLEFEN_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(5000));

        // The pet's window, once it shows cut to its figure.
        const QString pid = QString::number(app.processId());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pet =
                    run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), pid, QStringLiteral("--name"), QStringLiteral("^Rurez$")})
                        .section(u'\n', 0, 0);
                return !pet.isEmpty() &&
                       info({QStringLiteral("-shape")}).contains(QStringLiteral("Window shape extents"));
            },
            20000))
            << "no shaped pet window: " << app.readAllStandardError().constData();
        const QString geometry = info({});
        const auto number = [&](const char* label) {
            const QRegularExpression line(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
            return line.match(geometry).captured(1).toInt();
        };
        origin = QPoint(number("Absolute upper-left X"), number("Absolute upper-left Y"));
        ASSERT_EQ(number("Width"), 180) << geometry.toStdString();
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    QString info(const QStringList& options) {
        return run(QStringList{QStringLiteral("xwininfo"), QStringLiteral("-id"), pet} + options);
    }

    // The pointer rests on the figure (the middle of the mascot, above the caption strip), then
    // travels to `target` (window coordinates) in steps of a person's pace, rests, and clicks.
    void clickFromTheFigure(QPoint target) {
        const QPoint figure = origin + QPoint(90, 80);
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
