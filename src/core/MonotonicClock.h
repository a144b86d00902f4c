#pragma once

namespace wobblefen {

// The animation clock: seconds on a monotonic clock that never jumps with the wall clock.
// Injected so tests can step animations frame by frame.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double now() const = 0;
};

// Seconds since a process-wide origin; every instance reads the same timeline.
class SystemMonotonicClock final : public MonotonicClock {
public:
    double now() const override;
};

// Milliseconds from now to the next whole second of the system's monotonic clock, the clock Qt's
// timers run on, and at least `minimum`. Qt's coarse timers due within a few percent of a whole
// second fire on it, so timers started this way share one wake-up of the app.
int millisecondsToWholeSecond(int minimum = 0);

} // namespace wobblefen
