#pragma once

#include "platform/ScreenGrabbing.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"

#include <QObject>
#include <QSet>

#include <memory>

class QScreen;

namespace wobblefen {

// Screenshots on X11. The window target is the active window, if it is viewable, not hidden and
// not ours, grabbed with its frame from the root window. The display target is the primary
// screen; this program's windows are left out by giving them an empty shape for the moment of the
// grab (they stay mapped and keep the focus; their shapes are restored exactly), after waiting up
// to kRepaintWaitMs for the area beneath to repaint. One display capture runs at a time. X11 asks
// for no screen-recording permission. Given no X connection it finds no target. GUI thread only.
class X11ScreenGrabber final : public QObject, public ScreenGrabbing {
    Q_OBJECT
public:
    static constexpr int kRepaintWaitMs = 100;

    X11ScreenGrabber(std::shared_ptr<X11Ewmh> ewmh, std::shared_ptr<X11FrontmostVovProvider> applications);

    bool screenCaptureGranted() override { return true; }
    GrabFrontmost frontmost() override;
    std::optional<QSize> mainDisplaySize() override;
    QList<FrontmostVov> applicationsOnMainDisplay() override;
    QCoro::Task<QImage> grabWindow(GrabWindow window) override;
    QCoro::Task<QImage> grabMainDisplay() override;

Q_SIGNALS:
    void displayCaptureFinished();

private:
    // The X ids of this program's top-level windows.
    QSet<xcb_window_t> ownWindows() const;
    // The windows (frames included) of this program that show in `area`.
    QList<std::pair<xcb_window_t, QRect>> ownFramesIn(const QRect& area) const;
    QImage grabRootArea(QScreen* screen, const QRect& area) const;
    QCoro::Task<QImage> grabDisplayWithoutOwnWindows(QScreen* screen);

    std::shared_ptr<X11Ewmh> m_ewmh;
    std::shared_ptr<X11FrontmostVovProvider> m_applications;
    bool m_displayCaptureRunning = false;
};

} // namespace wobblefen
