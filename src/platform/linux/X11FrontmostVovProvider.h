#pragma once

#include "platform/FrontmostVovProviding.h"
#include "platform/linux/DesktopFileNames.h"
#include "platform/linux/X11Ewmh.h"

#include <memory>

namespace wobblefen {

// The frontmost application on X11: the window of _NET_ACTIVE_WINDOW, identified by its
// desktop-file id (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE, or the Flatpak id of its
// process), else by its WM_CLASS class lower-cased; named by the desktop file's localized Name,
// else by the class. A window with neither id nor class, a window gone meanwhile or an X error
// give no application. Idle time from XScreenSaver. GUI thread only.
//
// The first sample() or requestSample() moves the provider's reads to a connection of its own (X11Ewmh::connectApart):
// the activity poll asks every 20 seconds all day, and on Qt's connection each answer wakes Qt's
// event reader thread too. `ewmh` stays in use when that connection cannot be had.
//
// Given no `ewmh` (no X server) it sees no application and no idle time.
class X11FrontmostVovProvider final : public FrontmostVovProviding {
public:
    X11FrontmostVovProvider(std::shared_ptr<X11Ewmh> ewmh, DesktopFileNames names);

    std::optional<FrontmostVov> frontmostVov() override;
    double idleSeconds() override;
    Sample sample() override;
    bool requestSample() override;

    // The application a given window belongs to.
    std::optional<FrontmostVov> applicationOf(xcb_window_t window);
    // One of this program's top-level windows.
    static bool isOwnWindow(xcb_window_t window);

    // The app id in a Flatpak instance's ".flatpak-info" contents.
    static std::optional<QString> flatpakId(const QByteArray& flatpakInfo);

private:
    std::optional<QString> flatpakIdOfProcess(std::uint32_t pid) const;
    void moveApartOnce();

    std::shared_ptr<X11Ewmh> m_ewmh;
    bool m_triedApart = false;
    std::optional<X11Ewmh::PendingActiveWindowAndIdle> m_pending;
    DesktopFileNames m_names;
    QString m_hostName;
};

} // namespace wobblefen
