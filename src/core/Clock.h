#pragma once

#include "core/SystemZone.h"

#include <QDateTime>
#include <QTimeZone>

namespace wobblefen {

// Injected wherever behaviour depends on the time, so tests can pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The user's zone; days, windows and briefings are reckoned in it.
    virtual QTimeZone timeZone() const { return systemZone(); }

    // The system clock, for callers that are given none.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

inline const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

} // namespace wobblefen
