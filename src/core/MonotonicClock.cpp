#include "core/MonotonicClock.h"

#include <QElapsedTimer>

namespace wobblefen {

double SystemMonotonicClock::now() const {
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(origin.nsecsElapsed()) / 1e9;
}

} // namespace wobblefen
