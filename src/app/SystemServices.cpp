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

std::optional<QByteArray> preferredPlatform(const Environment& environment, const QStringList& arguments) {
    if (environmentValue(environment, QStringLiteral("QT_QPA_PLATFORM")) ||
        arguments.contains(QStringLiteral("-platform")) || arguments.contains(QStringLiteral("--platform")))
        return std::nullopt;
    if (environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY")) &&
        environmentValue(environment, QStringLiteral("DISPLAY")))
        return QByteArrayLiteral("xcb;wayland");
    return std::nullopt;
}

void logMissingDesktopFeatures() {
    if (X11Ewmh::fromApplication())
        return;
    rurezLog(QStringLiteral("no X11 display (platform ") + QGuiApplication::platformName() +
             QStringLiteral("): the pet on every desktop, the frontmost application and idle time, the hot "
                            "keys, screenshots and meeting recording are off"));
}

SetupViewFactory setupViewFactory() {
    return [](VovCoordinator& coordinator, std::function<void()> onFinish, std::function<void()> onSkip) {
        return new SetupAssistantView(std::make_unique<CoordinatorSetupSource>(coordinator),
                                      std::move(onFinish), std::move(onSkip));
    };
}

VovDelegateDependencies systemDependencies(QAction* quitAction) {
    const bool onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    VovDelegateDependencies dependencies;
    dependencies.makeCoordinator = [] {
        VovCoordinatorDependencies services;
        services.keychain = std::make_shared<KeychainHelper>(std::make_shared<QtKeychainSecretStore>());
        // The coordinator builds the desktop's services itself, so that the screen capture and the
        // activity tracker share one desktop and the capture knows what the user was in before.
        return std::make_unique<VovCoordinator>(QString(), std::move(services));
    };
    if (onX11) {
        dependencies.sounds = std::make_shared<CanberraSoundPlayer>();
        dependencies.desktopLook = std::make_shared<PortalDesktopLook>();
    } else {
        dependencies.sounds = std::make_shared<NullSoundPlayer>();
    }
    dependencies.desktopWindows = makeDesktopWindows();
    dependencies.makeSetupView = setupViewFactory();
    dependencies.loginItems = std::make_shared<XdgAutostartLoginItems>(
        XdgAutostartLoginItems::autostartDirectory(processEnvironment()), QCoreApplication::applicationFilePath());
    dependencies.quitAction = quitAction;
    return dependencies;
}

} // namespace wobblefen
