#include "records/TimeWindow.h"

#include "core/Json.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

bool TimeWindow::contains(int hour) const {
    if (startHour <= endHour)
        return startHour <= hour && hour < endHour;
    return hour >= startHour || hour < endHour;
}

bool TimeWindow::contains(const QDateTime& time, const QTimeZone& zone) const {
    return contains(time.toTimeZone(zone).time().hour());
}

TimeWindow TimeWindow::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"TimeWindow"_s);
    return TimeWindow{r.integer(u"startHour"_s), r.integer(u"endHour"_s)};
}

QJsonValue TimeWindow::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"startHour"_s, startHour);
    JsonWrite::put(o, u"endHour"_s, endHour);
    return o;
}

} // namespace wobblefen
