// The program: one app per user, the Quit action, then the shell, which launches once the event
// loop runs.
#include "app/QuitOnSignal.h"
#include "app/SingleInstance.h"
#include "app/SystemServices.h"
#include "app/VovDelegate.h"
#include "app/WobblefenApplication.h"
#include "core/Async.h"
#include "core/FreedMemory.h"
#include "core/Log.h"

#include <QAction>
#include <QTimer>

using namespace wobblefen;

namespace {

int run(int argc, char** argv) {
    mapLargeBuffersApart();
    // On a Wayland session the pet needs X11: run on XWayland where there is one, else on Wayland
    // itself. Only this process asks for it; the programs it starts get the environment as it was.
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    // Qt would abort without a display, or with one that does not answer (a closed X server, a
    // stale variable): say which instead.
    const LaunchDisplay display = launchDisplay(processEnvironment(), given, systemDisplayProbes());
    if (display.failure) {
        rurezLog(*display.failure);
        return 1;
    }
    const std::optional<QByteArray>& platform = display.platform;
    if (platform)
        qputenv("QT_QPA_PLATFORM", *platform);

    // The pet repaints a small part of a small window many times a second. Through shared memory
    // Qt waits for the X server before every repaint, which costs more than sending those pixels.
    // Qt reads it once, as the connection opens; the programs the app starts get the environment as
    // it was.
    const bool givenByUser = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!givenByUser)
        qputenv("QT_XCB_NO_MITSHM", "1");
    WobblefenApplication app(argc, argv);
    if (!givenByUser)
        qunsetenv("QT_XCB_NO_MITSHM");
    if (platform)
        qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName(QStringLiteral("Wobblefen"));
    QApplication::setOrganizationName(QStringLiteral("Wobblefen"));
    QApplication::setDesktopFileName(QStringLiteral("wobblefen"));
    // The pet and the panels come and go; only Quit ends the app.
    QApplication::setQuitOnLastWindowClosed(false);

    // A later launch hands its arguments to the running app and leaves.
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    SingleInstance instance;
    if (SingleInstance::sendToRunning(instance.socketPath(), arguments))
        return 0;
    if (!instance.listen()) {
        // Another launch won the race to the socket.
        return SingleInstance::sendToRunning(instance.socketPath(), arguments) ? 0 : 1;
    }
    // Once quitting, the app takes no more launches: one started now starts afresh (with its own
    // environment) instead of handing itself to an app that is going.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::close);

    QAction quit(QStringLiteral("Quit Wobblefen"));
    quit.setObjectName(QStringLiteral("quitAction"));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit.setShortcutContext(Qt::ApplicationShortcut);
    // Whatever windows show (WobblefenApplication).
    QObject::connect(&quit, &QAction::triggered, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The session's end (SIGTERM), Ctrl+C in a terminal or that terminal closing quits the same way.
    QuitOnSignal quitOnSignal(&quit);
    logMissingDesktopFeatures();

    VovDelegate delegate(systemDependencies(&quit));
    // A later launch's URL (the sign-in hand-off) comes over the socket; this launch's own waits
    // for the launch to finish.
    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate,
                     &VovDelegate::handleInstanceMessage);
    delegate.openURLs(arguments);
    QTimer::singleShot(0, &delegate, &VovDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    // A calendar call that has not answered may still be under way on a thread of its own.
    return leaveProcess(run(argc, argv));
}
