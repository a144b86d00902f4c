// The soak's gauge of what the server holds on its heap, preloaded into it (LD_PRELOAD). Resident
// memory also counts what the allocator keeps of memory already freed (it fills once the first large
// answers are freed, and a leak then grows into that room without any rise), so the soak asks this
// for the bytes allocated and not yet freed instead: a datagram to the abstract Unix socket
// "wobblefen-soak-heap-<pid>" is answered with "<bytes in use> <bytes the allocator holds>".
// A thread of its own waits on the socket, so the server pays nothing between questions.
#include <cstdio>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void* answer(void* socketPointer) {
    const int fd = static_cast<int>(reinterpret_cast<long>(socketPointer));
    for (;;) {
        char question[16];
        sockaddr_un from{};
        socklen_t fromLength = sizeof from;
        if (recvfrom(fd, question, sizeof question, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 0)
            continue;
        const struct mallinfo2 heap = mallinfo2();
        char reply[64];
        const int length = std::snprintf(reply, sizeof reply, "%zu %zu", heap.uordblks + heap.hblkhd,
                                         heap.arena + heap.hblkhd);
        (void)sendto(fd, reply, length, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
    return nullptr;
}

__attribute__((constructor)) void startGauge() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract: nothing on disk, gone with the process.
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                     "wobblefen-soak-heap-%d", static_cast<int>(getpid()));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof(sa_family_t) + 1 + length)) != 0) {
        close(fd);
        return;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, answer, reinterpret_cast<void*>(static_cast<long>(fd))) == 0)
        pthread_detach(thread);
    else
        close(fd);
}

} // namespace
