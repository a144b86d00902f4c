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

QDate dateOf(const ICalTime* time) {
    gint year = 0, month = 0, day = 0;
    eds().i_cal_time_get_date(time, &year, &month, &day);
    return QDate(year, month, day);
}

GObjectPtr<ICalTime> dateValue(const QDate& date) {
    GObjectPtr<ICalTime> time(eds().i_cal_time_new_null_time());
    eds().i_cal_time_set_date(time.get(), date.year(), date.month(), date.day());
    eds().i_cal_time_set_is_date(time.get(), TRUE);
    return time;
}

// Written from its UTC fields, as Qt counts them: the library's own seconds since 1970 miscount
// days in early centuries, so an instant would not read back as itself.
GObjectPtr<ICalTime> utcValue(const QDateTime& instant) {
    const QDateTime utc = instant.toUTC();
    GObjectPtr<ICalTime> time(eds().i_cal_time_new_null_time());
    eds().i_cal_time_set_date(time.get(), utc.date().year(), utc.date().month(), utc.date().day());
    eds().i_cal_time_set_time(time.get(), utc.time().hour(), utc.time().minute(), utc.time().second());
    eds().i_cal_time_set_timezone(time.get(), eds().i_cal_timezone_get_utc_timezone());
    return time;
}

// The days the library takes as valid (none past 3000) that Qt counts alike (Qt has no year 0).
bool storable(const QDate& day) {
    return day >= QDate(1, 1, 1) && day <= QDate(3000, 12, 31);
}

bool storable(const QDateTime& instant) {
    return storable(instant.toUTC().date());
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

// A local day or time the store can hold that also reads back as an instant a save could write: ahead
// of UTC, the first day's early hours are still in the year before in UTC.
bool storableLocal(const QDate& date, const QTime& clock = QTime(0, 0)) {
    return storable(date) && storable(wallClock(date, clock));
}

bool hasProperty(ICalComponent* component, ICalPropertyKind kind) {
    GObjectPtr<ICalProperty> property(eds().i_cal_component_get_first_property(component, kind));
    return property != nullptr;
}

} // namespace

std::optional<QDateTime> dateTime(const ICalTime* time, const ICalTimezone* zone) {
    if (!time || eds().i_cal_time_is_null_time(time) || !eds().i_cal_time_is_valid_time(time))
        return std::nullopt;
    const QDate date = dateOf(time);
    if (!date.isValid())
        return std::nullopt;
    if (eds().i_cal_time_is_date(time)) {
        if (!storableLocal(date))
            return std::nullopt;
        return wallClock(date, QTime(0, 0));
    }
    gint hour = 0, minute = 0, second = 0;
    eds().i_cal_time_get_time(time, &hour, &minute, &second);
    const bool leapSecond = second == 60; // the next minute
    const QTime clock(hour, minute, leapSecond ? 59 : second);
    if (!clock.isValid())
        return std::nullopt;
    if (const ICalTimezone* own = eds().i_cal_time_get_timezone(time))
        zone = own;
    QDateTime instant;
    if (eds().i_cal_time_is_utc(time) || zone) {
        instant = eds().i_cal_time_is_utc(time) ? QDateTime(date, clock, QTimeZone::utc())
                                                : zoneClock(date, clock, zone);
        instant = instant.addSecs(qint64(leapSecond));
        if (!storable(instant.date()))
            return std::nullopt;
        return instant;
    }
    instant = wallClock(date, clock);
    if (leapSecond)
        instant = instant.addSecs(1);
    // One a save could not write back is none: local time is less than a day from UTC, and a
    // reminder is saved as its local fields, which a leap second may carry into 3001.
    if ((date <= QDate(1, 1, 1) || date >= QDate(3000, 12, 31)) &&
        (!storable(instant) || !storable(instant.date())))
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
        dto.endDate = dateTime(end);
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
        if (!storableLocal(firstDay) || !storableLocal(endDay))
            return {};
        eds().i_cal_component_set_dtstart(component.get(), dateValue(firstDay).get());
        eds().i_cal_component_set_dtend(component.get(), dateValue(endDay).get());
    } else {
        static const QDateTime lastStorable(QDate(3000, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
        const QDateTime end =
            event.endDate.value_or(std::min(event.startDate.addSecs(kDefaultEventSeconds), lastStorable));
        if (!storable(event.startDate) || !storable(end))
            return {};
        eds().i_cal_component_set_dtstart(component.get(), utcValue(event.startDate).get());
        eds().i_cal_component_set_dtend(component.get(), utcValue(end).get());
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
        if (!storableLocal(local.date(), QTime(local.time().hour(), local.time().minute())))
            return {};
        GObjectPtr<ICalTime> due(eds().i_cal_time_new_null_time());
        eds().i_cal_time_set_date(due.get(), local.date().year(), local.date().month(), local.date().day());
        eds().i_cal_time_set_time(due.get(), local.time().hour(), local.time().minute(), 0);
        eds().i_cal_component_set_due(component.get(), due.get());
    }
    if (reminder.notes && !reminder.notes->isEmpty())
        eds().i_cal_component_set_description(component.get(), reminder.notes->toUtf8().constData());
    return component;
}

} // namespace wobblefen::EdsCalendarItems
