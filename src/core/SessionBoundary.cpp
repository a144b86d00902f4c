#include "core/SessionBoundary.h"

#include <optional>

namespace wobblefen::SessionBoundary {

namespace {

QString format(const QDate& date) {
    if (!date.isValid())
        return QString::asprintf("%04d-%02d-%02d", 0, 0, 0);
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

} // namespace

QString dayKey(const QDateTime& time, const QTimeZone& zone) {
    // Asked on every poll for the same day: the day last asked for is kept with the span of time it
    // covers in its zone, and a time inside that span needs no conversion.
    struct Day {
        QTimeZone zone;
        qint64 from = 0; // ms since the epoch, inclusive
        qint64 to = 0;   // exclusive
        QString key;
    };
    thread_local std::optional<Day> last;

    if (!time.isValid())
        return format(QDate());
    const qint64 at = time.toMSecsSinceEpoch();
    if (last && last->from <= at && at < last->to && last->zone == zone)
        return last->key;

    const QDate date = time.toTimeZone(zone).date();
    QString key = format(date);
    if (date.isValid()) {
        const QDateTime from = date.startOfDay(zone);
        const QDateTime to = date.addDays(1).startOfDay(zone);
        if (from.isValid() && to.isValid() && from.toMSecsSinceEpoch() <= at && at < to.toMSecsSinceEpoch())
            last = Day{zone, from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), key};
    }
    return key;
}

} // namespace wobblefen::SessionBoundary
