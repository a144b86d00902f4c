#include "WindowManagerPing.h"

#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <cstring>
#include <poll.h>

namespace wobblefen::test {

WindowManagerPing::WindowManagerPing(unsigned long window)
    : m_thread([this, window] { pinging(window); }) {}

WindowManagerPing::~WindowManagerPing() {
    stop();
}

bool WindowManagerPing::settle(int ms) {
    // The ping under way may have been sent before: two answers.
    const qint64 before = m_answered;
    QElapsedTimer waiting;
    waiting.start();
    while (m_answered < before + 2 && waiting.elapsed() < ms && m_thread.joinable() && !m_stopping) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 5);
    }
    m_forget = true;
    while (m_forget && waiting.elapsed() < ms + 5000) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 5);
    }
    return m_answered >= before + 2;
}

qint64 WindowManagerPing::stop() {
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_answered > 0 ? m_longest.load() : -1;
}

namespace {

// A window gone before its ping went out is not an error that should end the test program.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// What the recording saw: whether it began, and the last ping answered.
struct Seen {
    Atom protocols = 0;
    Atom ping = 0;
    Window root = 0;
    bool recording = false;
    unsigned long answered = 0;
};

quint32 word(const unsigned char* at) {
    quint32 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A program answers a ping by sending it back to the root window for the window manager alone
// (the server hands an event sent for redirection to the redirecting client only), so the answer
// is seen as the program's request, through the X server's recording extension.
void recorded(XPointer to, XRecordInterceptData* data) {
    auto* seen = reinterpret_cast<Seen*>(to);
    if (data->category == XRecordStartOfData)
        seen->recording = true;
    if (data->category == XRecordFromClient && data->data_len * 4 >= sz_xSendEventReq) {
        const unsigned char* request = data->data;
        const unsigned char* event = request + 12;
        if (request[0] == X_SendEvent && (event[0] & 0x7f) == ClientMessage && event[1] == 32 &&
            word(event + 4) == seen->root && word(event + 8) == seen->protocols &&
            word(event + 12) == seen->ping)
            seen->answered = word(event + 16);
    }
    XRecordFreeData(data);
}

} // namespace

void WindowManagerPing::pinging(unsigned long window) {
    XSetErrorHandler(ignoreErrors);
    Display* control = XOpenDisplay(nullptr);
    Display* recording = XOpenDisplay(nullptr);
    Seen seen;
    XRecordContext context = 0;
    if (control && recording) {
        seen.protocols = XInternAtom(control, "WM_PROTOCOLS", False);
        seen.ping = XInternAtom(control, "_NET_WM_PING", False);
        seen.root = DefaultRootWindow(control);
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = X_SendEvent;
        range->core_requests.last = X_SendEvent;
        XRecordClientSpec clients = XRecordAllClients;
        context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control, False);
    }
    if (!context || !XRecordEnableContextAsync(recording, context, recorded, reinterpret_cast<XPointer>(&seen))) {
        if (control)
            XCloseDisplay(control);
        if (recording)
            XCloseDisplay(recording);
        return;
    }
    const auto take = [&](int waitMs) {
        pollfd readable{ConnectionNumber(recording), POLLIN, 0};
        ::poll(&readable, 1, waitMs);
        XRecordProcessReplies(recording);
    };
    while (!seen.recording && !m_stopping)
        take(5);
    QElapsedTimer clock;
    clock.start();
    // Numbers of our own in the timestamp field tell our pings from the window manager's.
    unsigned long serial = 0x7e000000;
    while (!m_stopping) {
        ++serial;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = seen.protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(seen.ping);
        event.xclient.data.l[1] = long(serial);
        event.xclient.data.l[2] = long(window);
        XSendEvent(control, window, False, NoEventMask, &event);
        XFlush(control);
        const qint64 sent = clock.elapsed();
        while (seen.answered != serial && !m_stopping)
            take(5);
        const qint64 waited = clock.elapsed() - sent;
        if (waited > m_longest)
            m_longest = waited;
        if (seen.answered == serial)
            ++m_answered;
        if (m_forget.exchange(false))
            m_longest = 0;
        // A ping every few milliseconds: the program's loop serves it among its other events.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 5);
    }
    XRecordDisableContext(control, context);
    XRecordFreeContext(control, context);
    XSync(control, False);
    XCloseDisplay(recording);
    XCloseDisplay(control);
}

} // namespace wobblefen::test
