#include "core/FreedMemory.h"

#include <QtGlobal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wobblefen {

namespace {

#if defined(__GLIBC__)
constexpr int kMappedFrom = 64 * 1024;
// glibc's own, which a fixed map threshold leaves as it is.
constexpr int kTrimmedFrom = 128 * 1024;
// Past what one layout of the longest text a field holds takes; glibc's most.
constexpr int kHeapUpTo = 32 * 1024 * 1024;
#endif

// Whether this program fixed the thresholds (so it may move them), and how many scopes are open.
bool g_fixed = false;
int g_depth = 0;

} // namespace

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void mapLargeBuffersApart() {
#if defined(__GLIBC__)
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    if (qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_") || tunables.contains("mmap_threshold"))
        return;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    g_fixed = !qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_") && !tunables.contains("trim_threshold");
#endif
}

LargeBuffersOnHeap::LargeBuffersOnHeap() {
#if defined(__GLIBC__)
    if (g_fixed && g_depth++ == 0) {
        mallopt(M_MMAP_THRESHOLD, kHeapUpTo);
        mallopt(M_TRIM_THRESHOLD, 2 * kHeapUpTo);
    }
#endif
}

LargeBuffersOnHeap::~LargeBuffersOnHeap() {
#if defined(__GLIBC__)
    if (g_fixed && --g_depth == 0) {
        mallopt(M_MMAP_THRESHOLD, kMappedFrom);
        mallopt(M_TRIM_THRESHOLD, kTrimmedFrom);
    }
#endif
}

} // namespace wobblefen
