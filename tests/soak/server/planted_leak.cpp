// A leak planted from outside the code, to see the soaks' memory checks fire: preloaded (LD_PRELOAD),
// it allocates 64 KiB, touches every page and never frees it on each connection the process accepts,
// or with PLANTED_LEAK_ON=read on each read or receive from a socket that returns bytes, or with
// PLANTED_LEAK_ON=connect on each connection it opens (a client's).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLeakBytes = 64 * 1024;
std::atomic<void*> g_kept{nullptr};

void plant() {
    // Chained through their first word, so that nothing reads as unreachable: this is the shape of a
    // cache that only grows, not of a lost pointer.
    void** block = static_cast<void**>(std::malloc(kLeakBytes));
    if (block == nullptr)
        return;
    std::memset(block, 0xa5, kLeakBytes);
    void* head = g_kept.load();
    do
        *block = head;
    while (!g_kept.compare_exchange_weak(head, block));
}

enum class On { accept, read, connect };

bool on(On when) {
    static const On chosen = [] {
        const char* name = std::getenv("PLANTED_LEAK_ON");
        if (name != nullptr && std::strcmp(name, "read") == 0)
            return On::read;
        if (name != nullptr && std::strcmp(name, "connect") == 0)
            return On::connect;
        return On::accept;
    }();
    return chosen == when;
}

template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int accept(int fd, sockaddr* address, socklen_t* length) {
    static const auto next = real<int (*)(int, sockaddr*, socklen_t*)>("accept");
    const int accepted = next(fd, address, length);
    if (accepted >= 0 && on(On::accept))
        plant();
    return accepted;
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static const auto next = real<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    const int accepted = next(fd, address, length, flags);
    if (accepted >= 0 && on(On::accept))
        plant();
    return accepted;
}

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t got = next(fd, buffer, size);
    struct stat status;
    if (got > 0 && on(On::read) && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode))
        plant();
    return got;
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, int)>("recv");
    const ssize_t got = next(fd, buffer, size, flags);
    // A look ahead reads nothing yet.
    if (got > 0 && on(On::read) && (flags & MSG_PEEK) == 0)
        plant();
    return got;
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto next = real<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const int connected = next(fd, address, length);
    // A socket that does not block is still connecting when this returns.
    if ((connected == 0 || errno == EINPROGRESS) && on(On::connect) &&
        (address->sa_family == AF_INET || address->sa_family == AF_INET6))
        plant();
    return connected;
}
}
