#pragma once

#include "app/VovDelegate.h"
#include "core/Environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace wobblefen {

// The Qt platform to ask for before the application is made, or nothing to leave Qt's own choice.
// The user's choice (QT_QPA_PLATFORM, -platform) stands. On a Wayland session with XWayland
// (DISPLAY set) the pet needs X11 for its place on every desktop, the frontmost application, hot
// keys and screenshots: xcb, with Wayland itself should XWayland fail. Without XWayland, Wayland
// itself (Qt would try X11 and abort).
std::optional<QByteArray> preferredPlatform(const Environment& environment, const QStringList& arguments);

// Whether the app has somewhere to show its windows: a platform the user chose, an X display or a
// Wayland display. Without one the program says so (noDisplayMessage) and ends with status 1.
bool hasDisplay(const Environment& environment, const QStringList& arguments);
QString noDisplayMessage();

// Whether a display answers: an X display by its name, a Wayland compositor by its socket's path.
struct DisplayProbes {
    std::function<bool(const QString& display)> x11;
    std::function<bool(const QString& socketPath)> wayland;
};
// The probes that connect for real.
DisplayProbes systemDisplayProbes();

// What the program does about the display before the application is made: the platform to ask Qt
// for (none: Qt's own choice), or the one line to say before ending with status 1 when no display
// it would use answers (Qt would abort). Where both X and Wayland are set, the one that answers is
// used. A platform the user chose is tried the same way when it is X or Wayland.
struct LaunchDisplay {
    std::optional<QByteArray> platform;
    std::optional<QString> failure;
};
LaunchDisplay launchDisplay(const Environment& environment, const QStringList& arguments,
                            const DisplayProbes& probes);

// Says once, in the log, which desktop features are off when the app runs without an X server.
void logMissingDesktopFeatures();

// The shell's dependencies on this desktop: on X11 the keyring, screenshots, event sounds and the
// window manager's services; on any other platform (offscreen) their null forms. The coordinator
// keeps its data in the default data folder.
VovDelegateDependencies systemDependencies(QAction* quitAction);

// The first-run setup assistant over the running coordinator.
SetupViewFactory setupViewFactory();

} // namespace wobblefen
