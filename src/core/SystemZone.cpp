#include "core/SystemZone.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>

namespace wobblefen {

QTimeZone systemZone() {
    static QMutex mutex;
    static QTimeZone zone;
    static QByteArray zoneVariable;
    static QElapsedTimer age;
    const QMutexLocker lock(&mutex);
    // A zone set for the process itself takes effect at once.
    QByteArray variable = qgetenv("TZ");
    if (!age.isValid() || age.hasExpired(60'000) || variable != zoneVariable) {
        zone = QTimeZone::systemTimeZone();
        zoneVariable = std::move(variable);
        age.start();
    }
    return zone;
}

} // namespace wobblefen
