// Preloaded into a process (LD_PRELOAD), shifts the time of day it reads by
// WOBBLEFEN_TEST_CLOCK_OFFSET_MS milliseconds (either sign), as a machine whose clock is set wrong
// would: clock_gettime for CLOCK_REALTIME and CLOCK_REALTIME_COARSE, gettimeofday and time. The
// other clocks (monotonic, boot) are left as they are, as setting the time of day leaves them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static const long long kNanosecondsPerSecond = 1000000000LL;

static long long offsetNanoseconds(void) {
    static long long offset;
    static int read;
    if (!__atomic_load_n(&read, __ATOMIC_ACQUIRE)) {
        const char* text = getenv("WOBBLEFEN_TEST_CLOCK_OFFSET_MS");
        __atomic_store_n(&offset, text ? atoll(text) * 1000000LL : 0, __ATOMIC_RELAXED);
        __atomic_store_n(&read, 1, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&offset, __ATOMIC_RELAXED);
}

static void shift(struct timespec* time) {
    long long total = (long long)time->tv_sec * kNanosecondsPerSecond + time->tv_nsec + offsetNanoseconds();
    long long seconds = total / kNanosecondsPerSecond;
    long long rest = total % kNanosecondsPerSecond;
    if (rest < 0) {
        rest += kNanosecondsPerSecond;
        --seconds;
    }
    time->tv_sec = (time_t)seconds;
    time->tv_nsec = (long)rest;
}

typedef int (*ClockGettime)(clockid_t, struct timespec*);

static ClockGettime realClockGettime(void) {
    static ClockGettime real;
    ClockGettime found = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (ClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
        __atomic_store_n(&real, found, __ATOMIC_RELEASE);
    }
    return found;
}

int clock_gettime(clockid_t clock, struct timespec* time) {
    const int result = realClockGettime()(clock, time);
    if (result == 0 && time && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        shift(time);
    return result;
}

int gettimeofday(struct timeval* restrict time, void* restrict zone) {
    (void)zone;
    struct timespec now;
    const int result = clock_gettime(CLOCK_REALTIME, &now);
    if (result == 0 && time) {
        time->tv_sec = now.tv_sec;
        time->tv_usec = now.tv_nsec / 1000;
    }
    return result;
}

time_t time(time_t* into) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (into)
        *into = now.tv_sec;
    return now.tv_sec;
}
