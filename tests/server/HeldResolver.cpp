// A resolver that stops answering, preloaded into the server binary (LD_PRELOAD): its lookups of
// the name in WOBBLEFEN_HELD_NAME wait WOBBLEFEN_HELD_MS milliseconds before the system's resolver
// answers them, the first WOBBLEFEN_HELD_LOOKUPS of them (unset: every one). Other names are looked up as
// usual.
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Getaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

std::atomic<int> g_lookups = 0;

void hold(const char* node) {
    const char* name = std::getenv("WOBBLEFEN_HELD_NAME");
    if (!node || !name || std::strcmp(node, name) != 0)
        return;
    const int lookup = g_lookups++;
    const char* held = std::getenv("WOBBLEFEN_HELD_LOOKUPS");
    if (held && lookup >= std::atoi(held))
        return;
    const char* heldMs = std::getenv("WOBBLEFEN_HELD_MS");
    const long ms = heldMs ? std::atol(heldMs) : 40000;
    timespec left{ms / 1000, ms % 1000 * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
    static const auto system = reinterpret_cast<Getaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    hold(node);
    return system(node, service, hints, results);
}
