#include "app/SystemServices.h"

#include "app/CoordinatorSetupSource.h"
#include "ui/setup/SetupAssistantView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/CanberraSoundPlayer.h"
#include "platform/linux/DisplayProbes.h"
#include "platform/linux/PortalDesktopLook.h"
#include "platform/linux/QtKeychainSecretStore.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/XdgAutostartLoginItems.h"
#include "records/KeychainHelper.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace wobblefen {

namespace {

// The value after the option (given with one dash or two), as Qt reads it: an option with no value
// after it is ignored.
std::optional<QString> optionValue(const QStringList& arguments, const QString& option) {
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == u'-' + option || arguments[i] == QStringLiteral("--") + option)
            return arguments[i + 1];
    return std::nullopt;
}

bool platformGiven(const Environment& environment, const QStringList& arguments) {
    return environmentValue(environment, QStringLiteral("QT_QPA_PLATFORM")) ||
           optionValue(arguments, QStringLiteral("platform"));
}

bool displayGiven(const QStringList& arguments) {
    return optionValue(arguments, QStringLiteral("display")).has_value();
}

// One display the app may use, how to reach it and how to name it to the user.
struct Display {
    bool x11 = true;
    QString address; // the X display's name, or the Wayland socket's path (empty: unreachable)
    QString named;
};

Display x11Display(const Environment& environment, const QStringList& arguments) {
    if (const std::optional<QString> given = optionValue(arguments, QStringLiteral("display")))
        return {true, *given, QStringLiteral("-display ") + *given + QStringLiteral(" (X11)")};
    if (const std::optional<QString> display = environmentValue(environment, QStringLiteral("DISPLAY")))
        return {true, *display, QStringLiteral("DISPLAY=") + *display + QStringLiteral(" (X11)")};
    return {true, QString(), QStringLiteral("DISPLAY, not set (X11)")};
}

// The socket where the Wayland client library looks for it.
Display waylandDisplay(const Environment& environment) {
    const std::optional<QString> given = environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY"));
    const QString name = given.value_or(QStringLiteral("wayland-0"));
    const QString named =
        given ? QStringLiteral("WAYLAND_DISPLAY=") + name : QStringLiteral("WAYLAND_DISPLAY, not set");
    if (name.startsWith(u'/'))
        return {false, name, named + QStringLiteral(" (Wayland)")};
    const std::optional<QString> runtime = environmentValue(environment, QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime)
        return {false, QString(), named + QStringLiteral(" (Wayland, XDG_RUNTIME_DIR not set)")};
    return {false, *runtime + u'/' + name, named + QStringLiteral(" (Wayland)")};
}

} // namespace

std::optional<QByteArray> preferredPlatform(const Environment& environment, const QStringList& arguments) {
    if (platformGiven(environment, arguments) ||
        !environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY")))
        return std::nullopt;
    if (environmentValue(environment, QStringLiteral("DISPLAY")) || displayGiven(arguments))
        return QByteArrayLiteral("xcb;wayland");
    return QByteArrayLiteral("wayland");
}

bool hasDisplay(const Environment& environment, const QStringList& arguments) {
    return platformGiven(environment, arguments) || displayGiven(arguments) ||
           environmentValue(environment, QStringLiteral("DISPLAY")) ||
           environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY"));
}

QString noDisplayMessage() {
    return QStringLiteral(
        "no display to show the pet on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) "
        "is set");
}

DisplayProbes systemDisplayProbes() {
    return {[](const QString& display) { return x11DisplayAnswers(display); },
            [](const QString& socketPath) { return waylandSocketAnswers(socketPath); }};
}

LaunchDisplay launchDisplay(const Environment& environment, const QStringList& arguments,
                            const DisplayProbes& probes) {
    if (!hasDisplay(environment, arguments))
        return {std::nullopt, noDisplayMessage()};
    std::optional<QByteArray> platform = preferredPlatform(environment, arguments);
    // The platforms Qt will try, in its order.
    QStringList tried;
    if (platformGiven(environment, arguments)) {
        const QString given = optionValue(arguments, QStringLiteral("platform"))
                                  .value_or(environment.value(QStringLiteral("QT_QPA_PLATFORM")));
        for (const QString& entry : given.split(u';', Qt::SkipEmptyParts))
            tried << entry.section(u':', 0, 0);
    } else {
        tried = platform ? QString::fromLatin1(*platform).split(u';') : QStringList{QStringLiteral("xcb")};
    }
    QList<Display> displays;
    for (const QString& name : std::as_const(tried)) {
        // Another platform (offscreen, a framebuffer…) needs no display of ours.
        if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland")))
            return {platform, std::nullopt};
        const Display display =
            name == QLatin1String("xcb") ? x11Display(environment, arguments) : waylandDisplay(environment);
        // A compositor that handed over its connection already answered.
        const bool handedOver =
            !display.x11 && environmentValue(environment, QStringLiteral("WAYLAND_SOCKET"));
        if (handedOver || (!display.address.isEmpty() &&
                           (display.x11 ? probes.x11(display.address) : probes.wayland(display.address)))) {
            // Where both are set and X11 did not answer: straight to Wayland, not through X11 again.
            if (platform && !displays.isEmpty())
                platform = name.toLatin1();
            return {platform, std::nullopt};
        }
        displays << display;
    }
    QStringList named;
    for (const Display& display : std::as_const(displays))
        named << display.named;
    return {std::nullopt, QStringLiteral("no display to show the pet on: nothing answers on ") +
                              named.join(QStringLiteral(" or "))};
}

void logMissingDesktopFeatures() {
    if (X11Ewmh::fromApplication())
        return;
    // Wayland leaves a window's place and stacking to the compositor, and keeps the rest from clients.
    rurezLog(QStringLiteral("no X11 display (platform ") + QGuiApplication::platformName() +
             QStringLiteral("): the pet's place in the top-right corner, above other windows and on every "
                            "desktop, the frontmost application and idle time, the hot keys, screenshots and "
                            "meeting recording are off"));
}

SetupViewFactory setupViewFactory() {
    return [](VovCoordinator& coordinator, std::function<void()> onFinish, std::function<void()> onSkip) {
        return new SetupAssistantView(std::make_unique<CoordinatorSetupSource>(coordinator),
                                      std::move(onFinish), std::move(onSkip));
    };
}

VovDelegateDependencies systemDependencies(QAction* quitAction) {
    // Event sounds and the desktop's look need a desktop session, not X11 itself.
    const QString platform = QGuiApplication::platformName();
    const bool onDesktop = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    VovDelegateDependencies dependencies;
    dependencies.makeCoordinator = [] {
        VovCoordinatorDependencies services;
        services.keychain = std::make_shared<KeychainHelper>(std::make_shared<QtKeychainSecretStore>());
        // The coordinator builds the desktop's services itself, so that the screen capture and the
        // activity tracker share one desktop and the capture knows what the user was in before.
        return std::make_unique<VovCoordinator>(QString(), std::move(services));
    };
    if (onDesktop) {
        dependencies.sounds = std::make_shared<CanberraSoundPlayer>();
        dependencies.desktopLook = std::make_shared<PortalDesktopLook>();
    } else {
        dependencies.sounds = std::make_shared<NullSoundPlayer>();
    }
    dependencies.desktopWindows = makeDesktopWindows();
    dependencies.makeSetupView = setupViewFactory();
    dependencies.loginItems = std::make_shared<XdgAutostartLoginItems>(
        XdgAutostartLoginItems::autostartDirectory(processEnvironment()),
        QCoreApplication::applicationFilePath());
    dependencies.quitAction = quitAction;
    return dependencies;
}

} // namespace wobblefen
