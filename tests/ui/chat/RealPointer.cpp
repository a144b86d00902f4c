#include "RealPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wobblefen::test::RealPointer {

namespace {

// One connection for the process; the server it reaches is the one the application shows on.
Display* display() {
    static Display* connection = XOpenDisplay(nullptr);
    return connection;
}

} // namespace

bool moveTo(QPoint global) {
    Display* d = display();
    if (!d)
        return false;
    XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
    XSync(d, False);
    return true;
}

bool click(int button) {
    Display* d = display();
    if (!d)
        return false;
    XTestFakeButtonEvent(d, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    XSync(d, False);
    return true;
}

} // namespace wobblefen::test::RealPointer
