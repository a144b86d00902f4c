// Another program that copies: it owns the X clipboard and the primary selection, says "owned" on
// its standard output and "sent" each time it has given its text, and quits when its standard
// input ends, after which nothing owns either. How it answers the programs that paste is chosen by
// the first argument, the text follows:
//   [--text] TEXT          offers TEXT as UTF8_STRING, text/plain;charset=utf-8 and STRING; a TEXT
//                          of "@" and a path offers that file's contents
//   --no-formats           offers no format at all
//   --refuse TEXT          offers TEXT's formats, then refuses every request for the data
//   --quit-after-formats   offers the formats, then quits before the data is asked for
//   --quit-partway TEXT    offers TEXT's formats, begins handing TEXT over in pieces (INCR) when
//                          asked, and quits after the first piece
//   --silent               answers nothing
// Plain Xlib, so that it behaves exactly so whatever a toolkit would do on its behalf.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

enum class Behaviour { text, noFormats, refuse, quitAfterFormats, quitPartway, silent };

struct Owner {
    Display* display = nullptr;
    Window window = 0;
    Behaviour behaviour = Behaviour::text;
    std::string text;
    Atom targets = 0, utf8 = 0, plainUtf8 = 0;

    std::vector<Atom> offered() const {
        if (behaviour == Behaviour::noFormats)
            return {};
        return {targets, utf8, plainUtf8, XA_STRING};
    }

    // Waits until the requestor has taken (deleted) the property.
    void waitForTaken(Window requestor, Atom property) {
        XEvent event;
        do
            XWindowEvent(display, requestor, PropertyChangeMask, &event);
        while (event.xproperty.atom != property || event.xproperty.state != PropertyDelete);
    }

    // An incremental transfer (ICCCM's INCR) of the text, given up after its first piece.
    void beginInPieces(const XSelectionRequestEvent& request, Atom property, XSelectionEvent& reply) {
        XSelectInput(display, request.requestor, PropertyChangeMask);
        const long size = long(text.size());
        XChangeProperty(display, request.requestor, property, XInternAtom(display, "INCR", False), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        reply.property = property;
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XSync(display, False);
        waitForTaken(request.requestor, property);
        const int piece = int(text.size() / 2) + 1;
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), piece);
        XSync(display, False);
        waitForTaken(request.requestor, property);
        std::puts("partway");
        std::fflush(stdout);
    }

    // Answers one request; false once it should quit.
    bool answer(const XSelectionRequestEvent& request) {
        if (behaviour == Behaviour::silent)
            return true;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Clients from before ICCCM 2 name no property: the target is used.
        const Atom property = request.property != None ? request.property : request.target;
        reply.property = None;
        const bool asksFormats = request.target == targets;
        if (asksFormats) {
            const std::vector<Atom> formats = offered();
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(formats.data()), int(formats.size()));
            reply.property = property;
        } else if (behaviour == Behaviour::quitPartway &&
                   (request.target == utf8 || request.target == plainUtf8 || request.target == XA_STRING)) {
            beginInPieces(request, property, reply);
            return false;
        } else if (behaviour == Behaviour::text &&
                   (request.target == utf8 || request.target == plainUtf8 || request.target == XA_STRING)) {
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
            reply.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XSync(display, False);
        if (!asksFormats && reply.property != None) {
            std::puts("sent");
            std::fflush(stdout);
        }
        return !(asksFormats && behaviour == Behaviour::quitAfterFormats);
    }
};

// A server time for taking the selections: the time of a property change on our own window.
Time serverTime(Display* display, Window window) {
    const Atom stamp = XInternAtom(display, "WOBBLEFEN_TIMESTAMP", False);
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

} // namespace

int main(int argc, char** argv) {
    Owner owner;
    int next = 1;
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        const std::string flag = argv[1];
        next = 2;
        if (flag == "--no-formats")
            owner.behaviour = Behaviour::noFormats;
        else if (flag == "--refuse")
            owner.behaviour = Behaviour::refuse;
        else if (flag == "--quit-after-formats")
            owner.behaviour = Behaviour::quitAfterFormats;
        else if (flag == "--quit-partway")
            owner.behaviour = Behaviour::quitPartway;
        else if (flag == "--silent")
            owner.behaviour = Behaviour::silent;
        else if (flag != "--text") {
            std::fprintf(stderr, "unknown behaviour %s\n", argv[1]);
            return 2;
        }
    }
    owner.text = argc > next ? argv[next] : "copied";
    if (owner.text.size() > 1 && owner.text[0] == '@') {
        std::FILE* file = std::fopen(owner.text.c_str() + 1, "rb");
        if (!file) {
            std::fputs("cannot read the text file\n", stderr);
            return 1;
        }
        owner.text.clear();
        char buffer[65536];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            owner.text.append(buffer, read);
        std::fclose(file);
    }

    owner.display = XOpenDisplay(nullptr);
    if (!owner.display) {
        std::fputs("no X display\n", stderr);
        return 1;
    }
    Display* display = owner.display;
    owner.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, owner.window, PropertyChangeMask);
    owner.targets = XInternAtom(display, "TARGETS", False);
    owner.utf8 = XInternAtom(display, "UTF8_STRING", False);
    owner.plainUtf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
    const Time now = serverTime(display, owner.window);
    for (const char* name : {"CLIPBOARD", "PRIMARY"}) {
        const Atom selection = XInternAtom(display, name, False);
        XSetSelectionOwner(display, selection, owner.window, now);
        if (XGetSelectionOwner(display, selection) != owner.window) {
            std::fprintf(stderr, "could not own %s\n", name);
            return 1;
        }
    }
    std::puts("owned");
    std::fflush(stdout);

    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest && !owner.answer(event.xselectionrequest)) {
                XCloseDisplay(display);
                return 0;
            }
        }
        if (poll(watched, 2, -1) < 0)
            continue;
        if (watched[1].revents != 0) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
