#include "core/SessionBoundary.h"

namespace wobblefen::SessionBoundary {

QString dayKey(const QDateTime& time, const QTimeZone& zone) {
    const QDate date = time.toTimeZone(zone).date();
    if (!date.isValid())
        return QString::asprintf("%04d-%02d-%02d", 0, 0, 0);
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

} // namespace wobblefen::SessionBoundary
