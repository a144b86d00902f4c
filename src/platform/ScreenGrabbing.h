#pragma once

#include "platform/FrontmostVov.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

// The window in front as the screen capture sees it.
struct GrabWindow {
    // The platform's id of the window.
    quint64 id = 0;
    std::optional<QString> title;
    // Where the window and its frame lie on the desktop, in device pixels, clipped to the desktop.
    QRect frame;
    // One of this program's own windows.
    bool ours = false;

    bool operator==(const GrabWindow&) const = default;
};

// The application in front and its window, when that window can be captured (shown, not hidden).
struct GrabFrontmost {
    std::optional<FrontmostVov> application;
    std::optional<GrabWindow> window;
};

// What the screen capture needs of the desktop. GUI thread only.
class ScreenGrabbing {
public:
    virtual ~ScreenGrabbing() = default;

    // Whether screenshots are allowed; never prompts.
    virtual bool screenCaptureGranted() = 0;
    virtual GrabFrontmost frontmost() = 0;
    // The main display's size in device pixels; nothing without a display.
    virtual std::optional<QSize> mainDisplaySize() = 0;
    // The applications, other than this program, with a window showing on the main display (mapped,
    // not minimised, within its area), each once.
    virtual QList<FrontmostVov> applicationsOnMainDisplay() = 0;
    // The window with its frame as it shows on the desktop. Fails with a ScreenCaptureError (or
    // another error) when it cannot be read.
    virtual QCoro::Task<QImage> grabWindow(GrabWindow window) = 0;
    // The whole main display with this program's windows left out. Fails like grabWindow().
    virtual QCoro::Task<QImage> grabMainDisplay() = 0;
};

} // namespace wobblefen
