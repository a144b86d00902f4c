#pragma once

#include "platform/CalendarEventDTO.h"
#include "platform/ReminderDTO.h"

#include <QDateTime>
#include <QString>

#include "platform/linux/EdsLibraries.h"

#include <functional>
#include <memory>
#include <optional>

// Between iCalendar components of the Evolution Data Server store and the app's event and reminder
// records. Pure; safe on any thread.
namespace wobblefen::EdsCalendarItems {

// Drops a GObject reference.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            eds().g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The zone of a TZID the component does not carry itself (a zone stored with the calendar), or
// nullptr when the store knows none.
using ZoneLookup = std::function<ICalTimezone*(const char* tzid)>;

// A DATE is local midnight of that day; a time with a known zone is that instant by the zone's
// rules; a floating time, or one whose TZID is unknown, is local wall-clock time. A time the clock
// skips counts with the offset before the skip, and one it repeats is its first occurrence. Absent
// for a null or impossible value, or for one outside the years 1 to 3000 where the user is.
std::optional<QDateTime> dateTime(const ICalTime* time, const ICalTimezone* zone = nullptr);

// One occurrence of an event as the store expanded it (start and end of that occurrence); absent
// without a usable start, and without an end where it ends after the close of the year 3000. The id is the
// UID, followed by "/" and the recurrence id for an occurrence of a recurring event.
std::optional<CalendarEventDTO> eventOccurrence(ICalComponent* event, const ICalTime* start,
                                                const ICalTime* end, const QString& calendarName);
// A task of the given list; a missing or malformed DUE gives no due date.
ReminderDTO reminder(ICalComponent* task, const QString& listName, const ZoneLookup& lookup);

// A new VEVENT for the event: UTC times, or DATE values from the start's local day to the next (or
// to the end's day when the end lies on a later day) for an all-day event; an hour long without an
// end, cut short at the close of the year 3000. Null when the start lies outside the years 1 to
// 3000 where the user is, or the end after their close: the calendar holds no other.
GObjectPtr<ICalComponent> newEvent(const CalendarEventDTO& event, const QString& uid);
// A new VTODO for the reminder, its DUE a floating local time to the minute; null as above.
GObjectPtr<ICalComponent> newTask(const ReminderDTO& reminder, const QString& uid);

} // namespace wobblefen::EdsCalendarItems
