// A meeting as the capture tests see it: a titled X11 window of a given class (its _NET_WM_PID
// set) whose process plays a sine tone, from a child process as browsers do.
//   wobblefen-test-meeting-window --class INSTANCE,CLASS --name TITLE [--geometry WxH] [--tone HZ]
//                                 [--changing]
// SIGUSR1 turns the tone off and on (silence is still played); --changing repaints the window with
// other colours and blocks every second. Prints the window's id once it is mapped, then runs until killed.
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_toneOn{true};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

// Plays the tone until the parent goes (the child dies with it).
[[noreturn]] void playTone(double hz) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 1};
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "meeting-window", PA_STREAM_PLAYBACK, nullptr, "tone", &format,
                                   nullptr, nullptr, &error);
    if (!out) {
        std::fprintf(stderr, "no sound: %s\n", std::strerror(error));
        _exit(1);
    }
    std::vector<float> block(4800);
    std::uint64_t n = 0;
    for (;;) {
        const bool on = g_toneOn.load();
        for (float& sample : block)
            sample = on ? 0.3f * float(std::sin(2 * M_PI * hz * double(n++) / 48000)) : (++n, 0.0f);
        if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0)
            _exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string wmClass = "meeting,Meeting", name = "Meeting";
    int width = 640, height = 480;
    double tone = 0;
    bool changing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                std::exit(2);
            return argv[++i];
        };
        if (arg == "--class")
            wmClass = value();
        else if (arg == "--name")
            name = value();
        else if (arg == "--geometry")
            std::sscanf(value().c_str(), "%dx%d", &width, &height);
        else if (arg == "--tone")
            tone = std::stod(value());
        else if (arg == "--changing")
            changing = true;
        else
            return 2;
    }

    pid_t player = 0;
    if (tone > 0) {
        player = fork();
        if (player == 0) {
            signal(SIGUSR1, [](int) { g_toneOn = !g_toneOn; });
            playTone(tone);
        }
        // The window's process passes the switch on to its player.
        static pid_t s_player = player;
        signal(SIGUSR1, [](int) { kill(s_player, SIGUSR1); });
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    std::uint32_t colour = 0x3366cc;
    const std::uint32_t values[] = {colour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    std::string classValue = wmClass;
    const std::size_t comma = classValue.find(',');
    if (comma != std::string::npos)
        classValue[comma] = '\0';
    classValue += '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(classValue.size()), classValue.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        std::uint32_t(name.size()), name.data());
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
    xcb_map_window(c, window);
    xcb_flush(c);

    bool announced = false;
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if (!announced && (event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                std::printf("%u\n", window);
                std::fflush(stdout);
                announced = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 1;
        const auto now = std::chrono::steady_clock::now();
        if (changing && now - lastChange >= std::chrono::seconds(1)) {
            lastChange = now;
            // New colour, and blocks in other colours at new places, so the picture's hash moves.
            colour = (colour * 1103515245u + 12345u) & 0xffffffu;
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(c, 0, window, 0, 0, 0, 0);
            for (int i = 0; i < 12; ++i) {
                colour = (colour * 1103515245u + 12345u) & 0xffffffu;
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
                const xcb_rectangle_t block{std::int16_t(colour % std::uint32_t(width)),
                                            std::int16_t((colour >> 8) % std::uint32_t(height)),
                                            std::uint16_t(width / 4), std::uint16_t(height / 4)};
                xcb_poly_fill_rectangle(c, window, gc, 1, &block);
            }
            xcb_flush(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
