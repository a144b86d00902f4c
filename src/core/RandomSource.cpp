#include "core/RandomSource.h"

#include <QRandomGenerator>

namespace wobblefen {

double SystemRandomSource::uniform(double low, double high) {
    // 2^53 + 1 evenly spaced steps from 0 to 1 inclusive: both ends can come up.
    constexpr qint64 kSteps = qint64(1) << 53;
    const double unit = double(QRandomGenerator::global()->bounded(qint64(0), kSteps + 1)) / double(kSteps);
    return low + (high - low) * unit;
}

} // namespace wobblefen
