// A one-colour X11 window with the identity the test gives it, for the desktop tests:
//   wobblefen-test-window [--class INSTANCE,CLASS] [--name TITLE] [--desktop-id ID] [--kde-desktop-file ID]
//                         [--pid N] [--colour RRGGBB] [--geometry WxH+X+Y] [--undecorated]
// Texts may carry \xNN escapes for raw bytes. Prints the window's id once it is mapped, then runs
// until killed. The X server paints the colour itself, so the window shows it at once.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += char(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
             const std::string& text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, std::uint32_t(text.size()),
                        text.data());
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> wmClass, name, desktopId, kdeDesktopFile;
    std::optional<std::uint32_t> pid;
    std::uint32_t colour = 0x3366cc;
    int width = 320, height = 240, x = 100, y = 100;
    bool undecorated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", arg.c_str());
                std::exit(2);
            }
            return unescape(argv[++i]);
        };
        if (arg == "--class")
            wmClass = value();
        else if (arg == "--name")
            name = value();
        else if (arg == "--desktop-id")
            desktopId = value();
        else if (arg == "--kde-desktop-file")
            kdeDesktopFile = value();
        else if (arg == "--pid")
            pid = std::uint32_t(std::stoul(value()));
        else if (arg == "--colour")
            colour = std::uint32_t(std::stoul(value(), nullptr, 16));
        else if (arg == "--geometry")
            std::sscanf(value().c_str(), "%dx%d+%d+%d", &width, &height, &x, &y);
        else if (arg == "--undecorated")
            undecorated = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    if (wmClass) {
        // "instance,class" becomes "instance\0class\0".
        std::string value = *wmClass;
        const std::size_t comma = value.find(',');
        if (comma != std::string::npos)
            value[comma] = '\0';
        value += '\0';
        setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, value);
    }
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (name)
        setText(c, window, atom(c, "_NET_WM_NAME"), utf8, *name);
    if (desktopId)
        setText(c, window, atom(c, "_GTK_APPLICATION_ID"), utf8, *desktopId);
    if (kdeDesktopFile)
        setText(c, window, atom(c, "_KDE_NET_WM_DESKTOP_FILE"), utf8, *kdeDesktopFile);
    if (pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                            1, &*pid);
    // Place it where asked (USPosition | USSize), not where the window manager would.
    std::uint32_t hints[18] = {1 | 2, std::uint32_t(x), std::uint32_t(y), std::uint32_t(width),
                               std::uint32_t(height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    if (undecorated) {
        const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
        const std::uint32_t motifHints[5] = {2, 0, 0, 0, 0}; // decorations given: none
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, motif, motif, 32, 5, motifHints);
    }
    xcb_map_window(c, window);
    xcb_flush(c);

    bool announced = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if (!announced && (event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            std::printf("%u\n", window);
            std::fflush(stdout);
            announced = true;
        }
        std::free(event);
    }
    return 0;
}
