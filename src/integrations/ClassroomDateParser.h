#pragma once

#include "integrations/ClassroomCourseWork.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

// Due moments of Classroom coursework, and the date texts the deadline items carry.
namespace wobblefen::ClassroomDateParser {

// The coursework's due moment. Classroom sends `dueDate` and `dueTime` in UTC and leaves out parts
// that are 0, so a present `dueTime` reads its missing parts as 0 ({"hours": 2} is 02:00 UTC). A
// date without any `dueTime` is due at 23:59 local time in `zone`. Nothing without a complete,
// valid date of a four-digit year.
std::optional<QDateTime> dueDate(const ClassroomCourseWork& courseWork, const QTimeZone& zone);
// UTC, whole seconds, "Z": 2026-03-05T04:59:00Z.
QString string(const QDateTime& date);
// As CanvasDateParser::parse: an internet date-time with a zone, fraction optional.
std::optional<QDateTime> parse(const std::optional<QString>& text);

} // namespace wobblefen::ClassroomDateParser
