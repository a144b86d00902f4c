#include "server/memory/HeapGiveBack.h"

#include <QThreadPool>
#include <QTimer>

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

} // namespace

HeapGiveBack::HeapGiveBack() : m_pause(std::make_unique<QTimer>()) {
    m_pause->setSingleShot(true);
    QObject::connect(m_pause.get(), &QTimer::timeout, [this] { giveBackInPause(); });
}

HeapGiveBack::~HeapGiveBack() = default;

void HeapGiveBack::setUpAllocator() {
#if defined(__GLIBC__)
    // The operator's own choice stands.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, 1);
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
#if defined(__GLIBC__)
    // On a pool thread, away from the requests.
    QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
#endif
}

} // namespace wobblefen::server
