#include "core/DisplayDates.h"

#include <QLocale>
#include <QRegularExpression>

namespace wobblefen::DisplayDates {

namespace {

QString shortMonthDatePattern(const QLocale& locale) {
    static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy]*"));
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

} // namespace

QString abbreviatedDateTime(const QDateTime& time, const QTimeZone& zone) {
    return abbreviatedDate(time, zone) + QStringLiteral(", ") + shortTime(time, zone);
}

QString abbreviatedDate(const QDateTime& time, const QTimeZone& zone) {
    const QLocale locale;
    return locale.toString(time.toTimeZone(zone).date(), shortMonthDatePattern(locale));
}

QString mediumDate(const QDateTime& time, const QTimeZone& zone) {
    return abbreviatedDate(time, zone);
}

QString shortTime(const QDateTime& time, const QTimeZone& zone) {
    return QLocale().toString(time.toTimeZone(zone).time(), QLocale::ShortFormat);
}

} // namespace wobblefen::DisplayDates
