#include "core/MonotonicClock.h"

#include <QElapsedTimer>

#include <chrono>

namespace wobblefen {

double SystemMonotonicClock::now() const {
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(origin.nsecsElapsed()) / 1e9;
}

int millisecondsToWholeSecond(int minimum) {
    const auto intoSecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() %
        1000;
    int wait = int(1000 - intoSecond);
    while (wait < minimum)
        wait += 1000;
    return wait;
}

} // namespace wobblefen
