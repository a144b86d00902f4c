// Preloaded into a process (LD_PRELOAD), shifts the clocks it reads, as a machine whose clock is
// set wrong, set anew, or booted anew would: the time of day (clock_gettime for CLOCK_REALTIME and
// CLOCK_REALTIME_COARSE, gettimeofday and time) by WOBBLEFEN_TEST_CLOCK_OFFSET_MS milliseconds
// (either sign), the boot clock (CLOCK_BOOTTIME) by WOBBLEFEN_TEST_BOOT_CLOCK_OFFSET_MS. With
// WOBBLEFEN_TEST_CLOCK_FILE, the three 64-bit numbers at the start of that file (milliseconds, the
// time of day's, the boot clock's and the monotonic clock's) are added, read at every call: a test
// steps the clocks of a running process by writing them, and lets time its timers wait on pass.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static const long long kNanosecondsPerSecond = 1000000000LL;

struct Offsets {
    long long timeOfDayNs;
    long long bootNs;
    // The file's three numbers, or none.
    const volatile long long* stepsMs;
};

static const struct Offsets* offsets(void) {
    static struct Offsets read;
    static int done;
    if (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
        struct Offsets found = {0, 0, 0};
        const char* text = getenv("WOBBLEFEN_TEST_CLOCK_OFFSET_MS");
        found.timeOfDayNs = text ? atoll(text) * 1000000LL : 0;
        text = getenv("WOBBLEFEN_TEST_BOOT_CLOCK_OFFSET_MS");
        found.bootNs = text ? atoll(text) * 1000000LL : 0;
        const char* path = getenv("WOBBLEFEN_TEST_CLOCK_FILE");
        if (path) {
            const int file = open(path, O_RDONLY | O_CLOEXEC);
            if (file >= 0) {
                void* mapped = mmap(0, 3 * sizeof(long long), PROT_READ, MAP_SHARED, file, 0);
                if (mapped != MAP_FAILED)
                    found.stepsMs = (const volatile long long*)mapped;
                close(file);
            }
        }
        // Two threads may both read the environment at first; they find the same.
        read = found;
        __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
    }
    return &read;
}

static void shift(struct timespec* time, long long offset) {
    long long total = (long long)time->tv_sec * kNanosecondsPerSecond + time->tv_nsec + offset;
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
    if (result != 0 || !time)
        return result;
    const struct Offsets* by = offsets();
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)
        shift(time, by->timeOfDayNs + (by->stepsMs ? by->stepsMs[0] * 1000000LL : 0));
    else if (clock == CLOCK_BOOTTIME)
        shift(time, by->bootNs + (by->stepsMs ? by->stepsMs[1] * 1000000LL : 0));
    else if ((clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_MONOTONIC_RAW) &&
             by->stepsMs)
        shift(time, by->stepsMs[2] * 1000000LL);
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
