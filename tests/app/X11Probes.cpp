#include "X11Probes.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

#include <poll.h>

#include <X11/Xlib.h>

namespace wobblefen::test {

qint64 pingAnsweredAfter(const QString& window, int timeoutMs) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    const Window target = window.toULong();
    // Qt answers to the root window, for those selecting its structure events.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = long(target);
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
    QElapsedTimer waited;
    waited.start();
    qint64 answered = -1;
    while (answered < 0 && waited.elapsed() < timeoutMs) {
        while (answered < 0 && XPending(display)) {
            XEvent reply;
            XNextEvent(display, &reply);
            if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                Atom(reply.xclient.data.l[0]) == ping && Window(reply.xclient.data.l[2]) == target)
                answered = waited.elapsed();
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (answered < 0)
            ::poll(&connection, 1, 20);
    }
    XCloseDisplay(display);
    return answered;
}

qint64 longestPingFor(const QString& window, int ms) {
    QElapsedTimer spell;
    spell.start();
    qint64 longest = 0;
    while (spell.elapsed() < ms) {
        const qint64 answered = pingAnsweredAfter(window, 30000);
        if (answered < 0)
            return 30000;
        longest = std::max(longest, answered);
        QTest::qWait(50);
    }
    return longest;
}

} // namespace wobblefen::test
