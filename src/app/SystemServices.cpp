#include "app/SystemServices.h"

#include "app/CoordinatorSetupSource.h"
#include "ui/setup/SetupAssistantView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/CanberraSoundPlayer.h"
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

bool platformGiven(const Environment& environment, const QStringList& arguments) {
    return environmentValue(environment, QStringLiteral("QT_QPA_PLATFORM")) ||
           arguments.contains(QStringLiteral("-platform")) ||
           arguments.contains(QStringLiteral("--platform"));
}

} // namespace

std::optional<QByteArray> preferredPlatform(const Environment& environment, const QStringList& arguments) {
    if (platformGiven(environment, arguments) ||
        !environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY")))
        return std::nullopt;
    if (environmentValue(environment, QStringLiteral("DISPLAY")) ||
        arguments.contains(QStringLiteral("-display")))
        return QByteArrayLiteral("xcb;wayland");
    return QByteArrayLiteral("wayland");
}

bool hasDisplay(const Environment& environment, const QStringList& arguments) {
    return platformGiven(environment, arguments) || arguments.contains(QStringLiteral("-display")) ||
           environmentValue(environment, QStringLiteral("DISPLAY")) ||
           environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY"));
}

QString noDisplayMessage() {
    return QStringLiteral(
        "no display to show the pet on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) "
        "is set");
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
