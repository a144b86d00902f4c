#include "server/storage/SqliteClock.h"

#include <time.h>

#include <atomic>
#include <limits>

namespace wobblefen::server {

namespace {

// While ahead of the time of day, the clock runs this share slower than the boot clock.
constexpr qint64 kSlowerBy = 100;

// The most that the time of day was ahead of the slowed boot clock, or that a raise asked for: the
// clock reads at least this plus the slowed boot clock.
std::atomic<qint64> g_lead{std::numeric_limits<qint64>::min()};
std::atomic<bool> g_read{false};

qint64 readMs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Only differences of its readings within the process count.
qint64 slowedBootMs() {
    const qint64 boot = readMs(CLOCK_BOOTTIME);
    return boot - boot / kSlowerBy;
}

void raiseLead(qint64 lead) {
    qint64 known = g_lead.load(std::memory_order_relaxed);
    while (lead > known && !g_lead.compare_exchange_weak(known, lead, std::memory_order_relaxed)) {
    }
}

} // namespace

qint64 SqliteClock::nowMs() {
    const qint64 timeOfDay = readMs(CLOCK_REALTIME);
    const qint64 boot = slowedBootMs();
    if (!g_read.load(std::memory_order_relaxed))
        g_read.store(true, std::memory_order_relaxed);
    const qint64 lead = g_lead.load(std::memory_order_relaxed);
    // Mostly the time of day leads; the stored lead then moves only once the slowed boot clock has
    // fallen a whole millisecond behind.
    if (timeOfDay - boot > lead) {
        raiseLead(timeOfDay - boot);
        return timeOfDay;
    }
    return lead + boot;
}

qint64 SqliteClock::raiseTo(qint64 ms) {
    const qint64 before = nowMs();
    raiseLead(ms - slowedBootMs());
    return qMax<qint64>(0, ms - before);
}

bool SqliteClock::takeRead() {
    return g_read.exchange(false, std::memory_order_relaxed);
}

} // namespace wobblefen::server
