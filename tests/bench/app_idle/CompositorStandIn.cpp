// Owns the screen's compositing-manager selection (_NET_WM_CM_S0) until it is ended, so the app
// under Xvfb believes a compositor runs and draws its window unshaped, as on a composited desktop.
// Nothing is composited: the figures measure the app's own work only.
// Usage: app_idle_compositor_stand_in (prints "ready" once it owns the selection)
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    XSync(display, False);
    if (XGetSelectionOwner(display, selection) != owner) {
        std::fprintf(stderr, "another program owns _NET_WM_CM_S0\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
