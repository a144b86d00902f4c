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

// A local wall-clock time. One the clock skips when it springs forward counts with the offset
// before the skip, as iCalendar has it (02:30 is 03:30 summer time); Qt makes it invalid instead.
QDateTime wallClock(const QDate& date, const QTime& clock) {
    const QDateTime local(date, clock);
    if (local.isValid())
        return local;
    const QDateTime fields(date, clock, QTimeZone::utc());
    return fields.addSecs(-fields.addDays(-1).toLocalTime().offsetFromUtc()).toLocalTime();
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
    if (zone) {
        // Its fields less the zone's offset at them, counted by Qt as a save counts them back.
        const int offset = eds().i_cal_timezone_get_utc_offset(const_cast<ICalTimezone*>(zone),
                                                               const_cast<ICalTime*>(time), nullptr);
        instant = QDateTime(date, clock, QTimeZone::utc()).addSecs(qint64(leapSecond) - offset);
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
            const QDateTime end = event.endDate->toLocalTime();
            // The end is exclusive: an end at midnight closes the day before it.
            const QDate lastDay = end.time() == QTime(0, 0) ? end.date() : end.date().addDays(1);
            endDay = std::max(endDay, lastDay);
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
