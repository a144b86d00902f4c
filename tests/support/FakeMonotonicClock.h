#pragma once

#include "core/MonotonicClock.h"

namespace wobblefen::test {

// An animation clock that stands still until a test moves it.
class FakeMonotonicClock final : public MonotonicClock {
public:
    explicit FakeMonotonicClock(double start = 1000) : m_now(start) {}

    double now() const override { return m_now; }
    void set(double seconds) { m_now = seconds; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now;
};

} // namespace wobblefen::test
