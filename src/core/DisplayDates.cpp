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

// The locale's short time without its seconds (only the C locale shows them): times are told to the
// minute, also where the zone's offset had seconds, as local mean time did before time zones.
QString minutePattern(const QLocale& locale) {
    const QString pattern = locale.timeFormat(QLocale::ShortFormat);
    QString kept;
    QString separator; // held until the next field shows whether it separates seconds
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c == u'\'' || !c.isLetter()) {
            separator += c;
            continue;
        }
        if (c != u's' && c != u'z')
            kept += separator + c;
        separator.clear();
    }
    return kept + separator;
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
    const QLocale locale;
    return locale.toString(time.toTimeZone(zone).time(), minutePattern(locale));
}

} // namespace wobblefen::DisplayDates
