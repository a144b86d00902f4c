#include "platform/linux/EdsCalendarItems.h"

#include <QTimeZone>
#include <QUuid>

namespace wobblefen::EdsCalendarItems {

namespace {

constexpr auto kUntitledEvent = "(untitled event)";
constexpr auto kUntitledReminder = "(untitled reminder)";
constexpr qint64 kDefaultEventSeconds = 3600;

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<QString> nonEmpty(const char* value) {
    if (!value || !*value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Qt has no year 0: the year before 1 is -1, which iCalendar counts as 0.
QDate dateOf(const ICalTime* time) {
    gint year = 0, month = 0, day = 0;
    eds().i_cal_time_get_date(time, &year, &month, &day);
    return QDate(year > 0 ? year : year - 1, month, day);
}

int icalYear(const QDate& date) {
    return date.year() > 0 ? date.year() : date.year() + 1;
}

void setDate(ICalTime* time, const QDate& date) {
    eds().i_cal_time_set_date(time, icalYear(date), date.month(), date.day());
}

// A DTSTART or DTEND, written as iCalendar text: the library's setters refuse a year past 3000,
// which its parser and the store take, and the close of the year 3000 behind UTC is in 3001 there.
void addProperty(ICalComponent* component, const QString& line) {
    if (ICalProperty* property = eds().i_cal_property_new_from_string(line.toUtf8().constData()))
        eds().i_cal_component_take_property(component, property);
}

void addDay(ICalComponent* component, const char* name, const QDate& day) {
    addProperty(component,
                QString::asprintf("%s;VALUE=DATE:%04d%02d%02d", name, icalYear(day), day.month(), day.day()));
}

// From its UTC fields, as Qt counts them: the library's own seconds since 1970 miscount days in
// early centuries, so an instant would not read back as itself.
void addTime(ICalComponent* component, const char* name, const QDateTime& instant) {
    const QDateTime utc = instant.toUTC();
    const QDate day = utc.date();
    const QTime clock = utc.time();
    addProperty(component,
                QString::asprintf("%s:%04d%02d%02dT%02d%02d%02dZ", name, icalYear(day), day.month(),
                                  day.day(), clock.hour(), clock.minute(), clock.second()));
}

// An instant as the library's UTC time, to look up a zone's offset at it.
GObjectPtr<ICalTime> utcValue(const QDateTime& instant) {
    const QDateTime utc = instant.toUTC();
    GObjectPtr<ICalTime> time(eds().i_cal_time_new_null_time());
    setDate(time.get(), utc.date());
    eds().i_cal_time_set_time(time.get(), utc.time().hour(), utc.time().minute(), utc.time().second());
    eds().i_cal_time_set_timezone(time.get(), eds().i_cal_timezone_get_utc_timezone());
    return time;
}

// The instant that local fields name in a zone, given the zone's offset from UTC at any instant. A
// time the clock skips counts with the offset before the skip, and a time it repeats is its first
// occurrence, as iCalendar has it: Qt takes the second, and the library's own lookup at the fields
// the offset after a skip. Transitions are more than two days apart, so the offsets a day either
// side are the only ones that can name the fields.
template <typename OffsetAt> QDateTime namedBy(const QDate& date, const QTime& clock, OffsetAt offsetAt) {
    const QDateTime fields(date, clock, QTimeZone::utc());
    const int before = offsetAt(fields.addDays(-1));
    const int after = offsetAt(fields.addDays(1));
    const QDateTime first = fields.addSecs(-before);
    if (before == after)
        return first;
    const QDateTime second = fields.addSecs(-after);
    const bool firstNames = offsetAt(first) == before;
    const bool secondNames = offsetAt(second) == after;
    if (firstNames && secondNames)
        return std::min(first, second);
    return secondNames ? second : first;
}

// A local wall-clock time, in the user's own zone.
QDateTime wallClock(const QDate& date, const QTime& clock) {
    return namedBy(date, clock, [](const QDateTime& utc) { return utc.toLocalTime().offsetFromUtc(); })
        .toLocalTime();
}

// A time of a zone the store knows, counted by its rules.
QDateTime zoneClock(const QDate& date, const QTime& clock, const ICalTimezone* zone) {
    auto* rules = const_cast<ICalTimezone*>(zone);
    return namedBy(date, clock, [rules](const QDateTime& utc) {
        return eds().i_cal_timezone_get_utc_offset_of_utc_time(rules, utcValue(utc).get(), nullptr);
    });
}

// The calendar holds the years 1 to 3000 where the user is, for events and reminders alike. The
// store itself takes any year of four digits, and a UTC time at the edges lies in the year 0 or
// 3001 ahead of UTC or behind it.
const QDate kFirstDay(1, 1, 1);
const QDate kLastDay(3000, 12, 31);

bool heldDay(const QDate& day) {
    return day >= kFirstDay && day <= kLastDay;
}

// A start or due time. Only one within a day of the edges in UTC needs its local day looked up.
bool held(const QDateTime& instant) {
    const QDate utcDay = instant.toUTC().date();
    if (utcDay > kFirstDay.addDays(1) && utcDay < kLastDay.addDays(-1))
        return true;
    return heldDay(instant.toLocalTime().date());
}

// An end, which is exclusive: the last day's close, the first moment of 3001, ends an event too.
bool heldEnd(const QDateTime& instant) {
    if (held(instant))
        return true;
    const QDateTime local = instant.toLocalTime();
    return local.date() == kLastDay.addDays(1) && local.time() == QTime(0, 0);
}

// Any instant the fields name, held or not; absent for a null or impossible value.
std::optional<QDateTime> instantOf(const ICalTime* time, const ICalTimezone* zone) {
    if (!time || eds().i_cal_time_is_null_time(time))
        return std::nullopt;
    const QDate date = dateOf(time);
    if (!date.isValid())
        return std::nullopt;
    if (eds().i_cal_time_is_date(time))
        return wallClock(date, QTime(0, 0));
    gint hour = 0, minute = 0, second = 0;
    eds().i_cal_time_get_time(time, &hour, &minute, &second);
    const bool leapSecond = second == 60; // the next minute
    const QTime clock(hour, minute, leapSecond ? 59 : second);
    if (!clock.isValid())
        return std::nullopt;
    if (const ICalTimezone* own = eds().i_cal_time_get_timezone(time))
        zone = own;
    QDateTime instant;
    if (eds().i_cal_time_is_utc(time))
        instant = QDateTime(date, clock, QTimeZone::utc());
    else if (zone)
        instant = zoneClock(date, clock, zone);
    else
        instant = wallClock(date, clock);
    return leapSecond ? instant.addSecs(1) : instant;
}

std::optional<QDateTime> endOf(const ICalTime* time) {
    const auto instant = instantOf(time, nullptr);
    if (!instant || !heldEnd(*instant))
        return std::nullopt;
    return instant;
}

bool hasProperty(ICalComponent* component, ICalPropertyKind kind) {
    GObjectPtr<ICalProperty> property(eds().i_cal_component_get_first_property(component, kind));
    return property != nullptr;
}

} // namespace

std::optional<QDateTime> dateTime(const ICalTime* time, const ICalTimezone* zone) {
    const auto instant = instantOf(time, zone);
    if (!instant || !held(*instant))
        return std::nullopt;
    return instant;
}

std::optional<CalendarEventDTO> eventOccurrence(ICalComponent* event, const ICalTime* start,
                                                const ICalTime* end, const QString& calendarName) {
    const auto startDate = dateTime(start);
    if (!startDate)
        return std::nullopt;
    CalendarEventDTO dto;
    const QString uid = text(eds().i_cal_component_get_uid(event));
    if (uid.isEmpty()) {
        dto.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } else {
        dto.id = uid;
        GObjectPtr<ICalTime> recurrence(eds().i_cal_component_get_recurrenceid(event));
        if (recurrence && !eds().i_cal_time_is_null_time(recurrence.get())) {
            std::unique_ptr<gchar, GFree> id(eds().i_cal_time_as_ical_string(recurrence.get()));
            dto.id += u'/' + text(id.get());
        }
    }
    dto.title =
        nonEmpty(eds().i_cal_component_get_summary(event)).value_or(QString::fromLatin1(kUntitledEvent));
    dto.startDate = *startDate;
    dto.isAllDay = eds().i_cal_time_is_date(start);
    // The store gives an end to every occurrence; only one it was told (or a whole day) counts.
    if (dto.isAllDay || hasProperty(event, I_CAL_DTEND_PROPERTY) ||
        hasProperty(event, I_CAL_DURATION_PROPERTY))
        dto.endDate = endOf(end);
    if (!calendarName.isEmpty())
        dto.calendarName = calendarName;
    dto.notes = nonEmpty(eds().i_cal_component_get_description(event));
    return dto;
}

ReminderDTO reminder(ICalComponent* task, const QString& listName, const ZoneLookup& lookup) {
    ReminderDTO dto;
    dto.id = text(eds().i_cal_component_get_uid(task));
    dto.title =
        nonEmpty(eds().i_cal_component_get_summary(task)).value_or(QString::fromLatin1(kUntitledReminder));
    if (GObjectPtr<ICalProperty> property{
            eds().i_cal_component_get_first_property(task, I_CAL_DUE_PROPERTY)}) {
        GObjectPtr<ICalTime> due(eds().i_cal_component_get_due(task));
        const ICalTimezone* zone = nullptr;
        if (due && !eds().i_cal_time_get_timezone(due.get()) && lookup) {
            GObjectPtr<ICalParameter> tzid(
                eds().i_cal_property_get_first_parameter(property.get(), I_CAL_TZID_PARAMETER));
            if (tzid && eds().i_cal_parameter_get_tzid(tzid.get()))
                zone = lookup(eds().i_cal_parameter_get_tzid(tzid.get()));
        }
        dto.dueDate = dateTime(due.get(), zone);
    }
    if (!listName.isEmpty())
        dto.listName = listName;
    dto.notes = nonEmpty(eds().i_cal_component_get_description(task));
    dto.isCompleted = eds().i_cal_component_get_status(task) == I_CAL_STATUS_COMPLETED;
    return dto;
}

GObjectPtr<ICalComponent> newEvent(const CalendarEventDTO& event, const QString& uid) {
    GObjectPtr<ICalComponent> component(eds().i_cal_component_new_vevent());
    eds().i_cal_component_set_uid(component.get(), uid.toUtf8().constData());
    eds().i_cal_component_set_summary(component.get(), event.title.toUtf8().constData());
    if (event.isAllDay) {
        const QDate firstDay = event.startDate.toLocalTime().date();
        QDate endDay = firstDay.addDays(1);
        if (event.endDate) {
            // The end is exclusive: an end at a day's first moment closes the day before it, also
            // where the clock skips midnight and the day starts at 01:00.
            endDay = std::max(endDay, event.endDate->addMSecs(-1).toLocalTime().date().addDays(1));
        }
        if (!heldDay(firstDay) || endDay > kLastDay.addDays(1))
            return {};
        addDay(component.get(), "DTSTART", firstDay);
        addDay(component.get(), "DTEND", endDay);
    } else {
        const QDateTime end = event.endDate.value_or(std::min(event.startDate.addSecs(kDefaultEventSeconds),
                                                              wallClock(kLastDay.addDays(1), QTime(0, 0))));
        if (!held(event.startDate) || !heldEnd(end))
            return {};
        addTime(component.get(), "DTSTART", event.startDate);
        addTime(component.get(), "DTEND", end);
    }
    if (event.notes && !event.notes->isEmpty())
        eds().i_cal_component_set_description(component.get(), event.notes->toUtf8().constData());
    return component;
}

GObjectPtr<ICalComponent> newTask(const ReminderDTO& reminder, const QString& uid) {
    GObjectPtr<ICalComponent> component(eds().i_cal_component_new_vtodo());
    eds().i_cal_component_set_uid(component.get(), uid.toUtf8().constData());
    eds().i_cal_component_set_summary(component.get(), reminder.title.toUtf8().constData());
    if (reminder.dueDate) {
        const QDateTime local = reminder.dueDate->toLocalTime();
        if (!heldDay(local.date()))
            return {};
        GObjectPtr<ICalTime> due(eds().i_cal_time_new_null_time());
        setDate(due.get(), local.date());
        eds().i_cal_time_set_time(due.get(), local.time().hour(), local.time().minute(), 0);
        eds().i_cal_component_set_due(component.get(), due.get());
    }
    if (reminder.notes && !reminder.notes->isEmpty())
        eds().i_cal_component_set_description(component.get(), reminder.notes->toUtf8().constData());
    return component;
}

} // namespace wobblefen::EdsCalendarItems
