#include "server/heap/HeapGiveBack.h"

#include "server/base/ServerThread.h"

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wobblefen::server {

namespace {

// Buffers of this many bytes freed leave the allocator holding more than small requests reuse.
constexpr qint64 kFreedBytesToGiveBack = 1024 * 1024;
// How long no large traffic goes on before it counts as paused.
constexpr int kPauseMs = 250;
// The least time between two give-backs.
constexpr qint64 kGiveBackEveryMs = 10000;
// From this size on a buffer gets pages of its own: the most the allocator allows, above every sync
// file, meme and lane body.
constexpr int kOwnPagesBytes = 32 * 1024 * 1024;
// How much freed memory at the heap's top is kept rather than given back at once.
constexpr int kKeptTopBytes = 64 * 1024 * 1024;
// Heaps for the server's threads: the first for the server's own thread alone, and a few that the
// database threads take in turn. With one heap for all, every thread waits on its lock for most
// allocations; the database threads that shared one stalled on it as much. Each heap besides the
// first reserves 64 MiB of address space, so not one for each connection: under an address-space
// limit (a container's, or strict overcommit) those reserves left too little for the bodies. Two
// rather than one: with one for all database threads the server answered 15 % fewer requests.
constexpr int kMostDatabaseHeaps = 2;
// The heaps setUpAllocator made room for.
std::atomic<int> g_heaps = 1;
int heaps() {
    return g_heaps;
}
// A block this large, freed, has the allocator look at whether its heap's top can be given back.
constexpr size_t kTrimProbeBytes = 128 * 1024;

// Threads that give back, one in each heap but the first. Each is made before any other thread,
// so it makes a heap of its own and stays in it: from there it can shrink that heap's top, which
// the allocator gives back for no other thread (malloc_trim returns the free blocks inside every
// heap, but the top of the first heap only; another heap's top shrinks only when a block of it is
// freed while the top is past the trim threshold, which at our threshold no heap ever reaches).
// They sleep but for a give-back.
class HeapKeepers {
public:
    ~HeapKeepers() { stop(); }

    // Throws ThreadStartError, once those that did start have ended.
    void start(int count) {
        std::unique_lock lock(m_mutex);
        try {
            for (int i = 0; i < count; ++i)
                m_threads.emplace_back("heap keeper", ServerThread::kSmallStack, [this, i] { run(i); });
        } catch (const ThreadStartError&) {
            lock.unlock();
            stop();
            m_threads.clear();
            throw;
        }
        m_changed.wait(lock, [&] { return m_ready == count; });
        // The turns start at the first heap.
        passFirstHeap();
    }
    bool running() {
        const std::lock_guard lock(m_mutex);
        return !m_threads.empty() && !m_stopping;
    }
    // Past the last new heap, new threads take turns over the heaps: a thread that takes the
    // first heap's turn and ends leaves the next turn to the second.
    static void passFirstHeap() {
        try {
            ServerThread("heap turn", ServerThread::kSmallStack, [] { probe(1); }).join();
        } catch (const ThreadStartError&) {
            // The next thread shares a heap with another; nothing else comes of it.
        }
    }
    void giveBack() {
        {
            const std::lock_guard lock(m_mutex);
            m_due = true;
        }
        m_changed.notify_all();
    }

private:
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (ServerThread& thread : m_threads)
            thread.join();
    }

    void run(int index) {
        std::unique_lock lock(m_mutex);
        // Its first allocation gives this thread its heap.
        probe(1);
        ++m_ready;
        m_changed.notify_all();
        quint64 seen = 0;
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || (index == 0 ? m_due : m_round != seen); });
            if (m_stopping)
                return;
            if (index > 0) {
                seen = m_round;
                lock.unlock();
                probe(kTrimProbeBytes);
                lock.lock();
                ++m_probed;
                m_changed.notify_all();
                continue;
            }
            // The first of them leads each give-back.
            m_due = false;
            lock.unlock();
#if defined(__GLIBC__)
            ::malloc_trim(0);
#endif
            // The operator's own threshold stands, and with it the heaps' tops.
            if (qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_")) {
                lock.lock();
                continue;
            }
            // For a moment every top is past the threshold: a block freed now in a heap has the
            // allocator shrink that heap's top. Threads that free a large block meanwhile shrink
            // theirs too, which is what a give-back is for.
            setTrimThreshold(0);
            probe(kTrimProbeBytes);
            lock.lock();
            m_probed = 0;
            seen = ++m_round;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_stopping || m_probed == int(m_threads.size()) - 1; });
            lock.unlock();
            setTrimThreshold(kKeptTopBytes);
            lock.lock();
        }
    }

    static void probe(size_t bytes) {
        void* volatile block = ::malloc(bytes);
        ::free(block);
    }
    static void setTrimThreshold(int bytes) {
#if defined(__GLIBC__)
        ::mallopt(M_TRIM_THRESHOLD, bytes);
#else
        Q_UNUSED(bytes);
#endif
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ServerThread> m_threads;
    int m_ready = 0;
    bool m_due = false;
    // Give-backs led, and how many of the others have shrunk their heap's top in the last.
    quint64 m_round = 0;
    int m_probed = 0;
    bool m_stopping = false;
};

HeapKeepers& keepers() {
    static HeapKeepers keepers;
    return keepers;
}

} // namespace

HeapGiveBack::HeapGiveBack() : m_pause(std::make_unique<QTimer>()) {
    m_pause->setSingleShot(true);
    QObject::connect(m_pause.get(), &QTimer::timeout, [this] { giveBackInPause(); });
}

HeapGiveBack::~HeapGiveBack() = default;

void HeapGiveBack::setUpAllocator(int databaseThreads) {
    g_heaps = 1 + qBound(1, databaseThreads, kMostDatabaseHeaps);
#if defined(__GLIBC__)
    // The operator's own choice stands.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, heaps());
    // Fixed, not the allocator's own sliding thresholds, which follow the largest buffer freed so
    // far: a body or answer of a few MiB would get fresh pages of its own, or the heap's top freed
    // under it would go back to the system, and every next one would fault its pages in anew. Such
    // buffers come from the heap instead, and what they leave is kept while large traffic goes on;
    // the give-back returns it once that pauses.
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        ::mallopt(M_MMAP_THRESHOLD, kOwnPagesBytes);
    if (!qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_"))
        ::mallopt(M_TRIM_THRESHOLD, kKeptTopBytes);
#endif
    keepers().start(heaps() - 1);
}

void HeapGiveBack::threadStarted() {
    if (!keepers().running())
        return;
    // This thread's heap is taken at its first allocation.
    void* volatile first = ::malloc(1);
    ::free(first);
    // Once the turn comes back to the first heap.
    static std::atomic<int> started = 0;
    if (++started % (heaps() - 1) == 0)
        HeapKeepers::passFirstHeap();
}

void HeapGiveBack::busy() {
    m_sinceBusy.start();
}

void HeapGiveBack::freed(qint64 bytes) {
    if (bytes >= kLargeBytes)
        busy();
    m_freedBytes += bytes;
    if (m_freedBytes >= kFreedBytesToGiveBack && !m_pause->isActive())
        m_pause->start(kPauseMs);
}

void HeapGiveBack::giveBackInPause() {
    // Large traffic goes on: it reuses what the allocator kept.
    if (const qint64 since = m_sinceBusy.elapsed(); m_sinceBusy.isValid() && since < kPauseMs) {
        m_pause->start(int(kPauseMs - since));
        return;
    }
    // Each give-back costs the pages faulted in again after it: a server whose large traffic
    // pauses often gives back only now and then.
    if (const qint64 since = m_sinceGiveBack.elapsed();
        m_sinceGiveBack.isValid() && since < kGiveBackEveryMs) {
        m_pause->start(int(kGiveBackEveryMs - since));
        return;
    }
    m_sinceGiveBack.start();
    m_freedBytes = 0;
    // Away from the requests.
    if (keepers().running()) {
        keepers().giveBack();
        return;
    }
#if defined(__GLIBC__)
    // A server in a process that did not set the allocator up; without a thread, none this time.
    try {
        ServerThread("heap give-back", ServerThread::kSmallStack, [] { ::malloc_trim(0); }).detach();
    } catch (const ThreadStartError&) {
    }
#endif
}

} // namespace wobblefen::server
