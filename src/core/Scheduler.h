#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace wobblefen {

// A call waiting to run once; destroying the handle cancels it.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};

// Runs deferred work on the GUI thread. The coordinator's timed work goes through it, so tests can
// fire it at will instead of waiting.
class Scheduler {
public:
    // Qt timers count milliseconds in an int; longer waits are made of several calls.
    static constexpr qint64 kMaxDelayMs = 2'147'483'647;

    virtual ~Scheduler() = default;
    // Runs `action` once, from the event loop, after `delayMs` (clamped into 0 … kMaxDelayMs).
    virtual std::unique_ptr<ScheduledCall> callAfter(qint64 delayMs, std::function<void()> action) = 0;
};

// The event loop's own timers.
class QtScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledCall> callAfter(qint64 delayMs, std::function<void()> action) override;
};

} // namespace wobblefen
