#pragma once

#include "platform/DesktopWindows.h"

#include <memory>

namespace wobblefen {

// EWMH on Qt's own X connection: sticky windows through _NET_WM_DESKTOP 0xFFFFFFFF, and a
// compositor by the owner of the _NET_WM_CM_S<screen> selection.
class X11DesktopWindows final : public DesktopWindows {
public:
    void showOnAllDesktops(QWindow* window) override;
    bool hasCompositor() const override;
    // A shaped window asks the server to keep its pixels while mapped, and is reshaped without
    // expose events: a figure that changes its outline every frame would otherwise be woken by
    // one per frame, once for its own new shape and again when the window manager's frame follows.
    void setShape(QWindow* window, const QRegion& shape) override;
};

// The X11 implementation when the application runs on xcb, else the null one.
std::shared_ptr<DesktopWindows> makeDesktopWindows();

} // namespace wobblefen
