#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QTimeZone>

namespace wobblefen {

// The hours of the local day in which a rule applies: from `startHour` (inclusive) to `endHour`
// (exclusive), wrapping past midnight when the start is later than the end. Hours are not
// validated, so a stored window is used exactly as written.
struct TimeWindow {
    int startHour = 0;
    int endHour = 0;

    bool operator==(const TimeWindow&) const = default;

    // A window whose start equals its end contains no hour.
    bool contains(int hour) const;
    // Tests the hour of `time` as seen in `zone`.
    bool contains(const QDateTime& time, const QTimeZone& zone) const;

    static TimeWindow fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
