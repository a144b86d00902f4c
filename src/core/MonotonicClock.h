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

} // namespace wobblefen
