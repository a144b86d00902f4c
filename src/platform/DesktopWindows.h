#pragma once

#include <QRegion>
#include <QWindow>

namespace wobblefen {

// What the window manager offers a desktop pet beyond Qt's window flags.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // Puts the window on every virtual desktop; call once it has been shown, and again is harmless.
    virtual void showOnAllDesktops(QWindow* window) = 0;
    // Whether a compositing manager runs, so translucent pixels show what lies behind them.
    // Without one a translucent window shows a box unless it is shaped.
    virtual bool hasCompositor() const = 0;
    // Cuts the window to the region (an empty one lifts the cut). The caller puts on the screen
    // whatever the new shape takes in, so the window system need not ask the window to repaint it.
    virtual void setShape(QWindow* window, const QRegion& shape) { window->setMask(shape); }
};

// Where there is no window manager to ask (the offscreen platform): every window already shows
// everywhere it can, and translucency works.
class NullDesktopWindows final : public DesktopWindows {
public:
    void showOnAllDesktops(QWindow*) override {}
    bool hasCompositor() const override { return true; }
};

} // namespace wobblefen
