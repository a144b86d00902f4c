#pragma once

#include "core/SystemZone.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Dates as people read them: the user's locale (QLocale's default) in the given zone. QLocale has
// no medium or abbreviated date format; both are its long format without the weekday and with the
// month spelled short, e.g. "Jul 28, 2026" in American English.
namespace wobblefen::DisplayDates {

// "Jul 28, 2026, 3:00 PM"
QString abbreviatedDateTime(const QDateTime& time, const QTimeZone& zone = systemZone());
// "Jul 28, 2026"
QString abbreviatedDate(const QDateTime& time, const QTimeZone& zone = systemZone());
// "Jul 28, 2026": the medium date style, which the abbreviated style matches.
QString mediumDate(const QDateTime& time, const QTimeZone& zone = systemZone());
// "3:00 PM"
QString shortTime(const QDateTime& time, const QTimeZone& zone = systemZone());

} // namespace wobblefen::DisplayDates
