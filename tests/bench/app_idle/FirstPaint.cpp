// Starts a program and prints the milliseconds from its exec to the first drawing into its first
// top-level window of the given size (X Damage on that window), then ends it.
// Usage: app_idle_first_paint WIDTH HEIGHT program [arguments...]
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT program [arguments...]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "no damage extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double started = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }

    // Ten seconds at most.
    double painted = -1;
    Window watched = 0;
    while (painted < 0 && nowMs() - started < 10000) {
        while (XPending(display) == 0) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "the program ended before it painted\n");
                return 1;
            }
            usleep(200);
            if (nowMs() - started > 10000)
                break;
        }
        if (XPending(display) == 0)
            break;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && !watched && event.xcreatewindow.width == width &&
            event.xcreatewindow.height == height && !event.xcreatewindow.override_redirect) {
            watched = event.xcreatewindow.window;
            XDamageCreate(display, watched, XDamageReportNonEmpty);
            XSync(display, False);
        } else if (event.type == damageEvent + XDamageNotify &&
                   reinterpret_cast<XDamageNotifyEvent*>(&event)->drawable == watched) {
            painted = nowMs();
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (painted < 0) {
        std::fprintf(stderr, "no paint within 10 s\n");
        return 1;
    }
    std::printf("%.1f\n", painted - started);
    return 0;
}
