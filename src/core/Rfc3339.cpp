#include "core/Rfc3339.h"

namespace wobblefen::Rfc3339 {

namespace {

// Reads `count` ASCII digits at `pos`; -1 when any is not a digit.
int digits(QStringView text, qsizetype pos, int count) {
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype pos, char16_t expected) {
    return pos < text.size() && text[pos].unicode() == expected;
}

} // namespace

std::optional<QDateTime> parse(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    const QStringView s(*text);
    // full-date "T" partial-time time-offset, e.g. 2026-07-28T15:00:00.5+02:00
    const int year = digits(s, 0, 4);
    const int month = digits(s, 5, 2);
    const int day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2);
    const int minute = digits(s, 14, 2);
    const int second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !charAt(s, 4, u'-') ||
        !charAt(s, 7, u'-') || !charAt(s, 10, u'T') || !charAt(s, 13, u':') || !charAt(s, 16, u':'))
        return std::nullopt;
    qsizetype pos = 19;
    int milliseconds = 0;
    if (charAt(s, pos, u'.')) {
        ++pos;
        int scale = 100;
        const qsizetype firstDigit = pos;
        while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
            milliseconds += scale * (s[pos].unicode() - u'0'); // sub-millisecond digits are dropped
            scale /= 10;
            ++pos;
        }
        if (pos == firstDigit)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (charAt(s, pos, u'Z')) {
        ++pos;
    } else if (charAt(s, pos, u'+') || charAt(s, pos, u'-')) {
        const int sign = s[pos] == u'+' ? 1 : -1;
        const int offsetHours = digits(s, pos + 1, 2);
        const int offsetMinutes = digits(s, pos + 4, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || !charAt(s, pos + 3, u':') || offsetHours > 23 ||
            offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace wobblefen::Rfc3339
