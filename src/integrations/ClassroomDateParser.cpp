#include "integrations/ClassroomDateParser.h"

#include "integrations/CanvasDateParser.h"

namespace wobblefen::ClassroomDateParser {

std::optional<QDateTime> dueDate(const ClassroomCourseWork& courseWork, const QTimeZone& zone) {
    if (!courseWork.dueDate)
        return std::nullopt;
    const ClassroomDate& day = *courseWork.dueDate;
    if (!day.year || !day.month || !day.day)
        return std::nullopt;
    // A due item stores its date as an internet date-time, which has four-digit years only.
    if (*day.year < 1 || *day.year > 9999)
        return std::nullopt;
    const QDate date(*day.year, *day.month, *day.day);
    if (!date.isValid())
        return std::nullopt;
    if (!courseWork.dueTime) {
        const QDateTime local(date, QTime(23, 59), zone);
        if (!local.isValid())
            return std::nullopt;
        return local.toUTC();
    }
    const ClassroomTime& time = *courseWork.dueTime;
    const QTime moment(time.hours.value_or(0), time.minutes.value_or(0), time.seconds.value_or(0));
    if (!moment.isValid())
        return std::nullopt;
    return QDateTime(date, moment, QTimeZone::utc());
}

QString string(const QDateTime& date) {
    return CanvasDateParser::string(date);
}

std::optional<QDateTime> parse(const std::optional<QString>& text) {
    return CanvasDateParser::parse(text);
}

} // namespace wobblefen::ClassroomDateParser
