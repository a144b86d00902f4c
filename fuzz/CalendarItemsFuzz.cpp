// Feeds arbitrary text to the reading of calendar-store components, as the store hands them over:
// an event (with its own start and end as the occurrence) or a task, in a zone ahead of UTC and in
// one behind it that skips and repeats midnight. Aborts when a read event or reminder carries an
// invalid date or one outside the years 1 to 3000 where the user is, when a local time reads as
// another instant than iCalendar gives it, or when what we would save of it reads back as another
// time or day.
#include "platform/linux/EdsCalendarItems.h"

#include <QByteArray>
#include <QList>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace wobblefen;
using namespace wobblefen::EdsCalendarItems;

namespace {

void checkAt(bool condition, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "calendar_items: check at line %d failed (TZ=%s)\n", line, std::getenv("TZ"));
    std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

std::optional<CalendarEventDTO> readEvent(ICalComponent* event) {
    GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(event));
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(event));
    return eventOccurrence(event, start.get(), end.get(), QStringLiteral("Work"));
}

const QDate kFirstDay(1, 1, 1);
const QDate kLastDay(3000, 12, 31);

bool heldStart(const QDateTime& instant) {
    const QDate day = instant.toLocalTime().date();
    return day >= kFirstDay && day <= kLastDay;
}

bool heldEnd(const QDateTime& instant) {
    const QDateTime local = instant.toLocalTime();
    return heldStart(instant) || (local.date() == kLastDay.addDays(1) && local.time() == QTime(0, 0));
}

int offsetAt(const QDateTime& utc) {
    return utc.toLocalTime().offsetFromUtc();
}

// What iCalendar makes of local fields, worked out the long way: every change of the local offset
// within two days of them, found hour by hour and then to the second; the earliest instant that
// shows the fields, or for fields the clock skipped, the fields less the offset before the skip.
QDateTime asICalendarReads(const QDate& date, const QTime& clock) {
    struct Change {
        QDateTime at;
        int before;
        int after;
    };
    const QDateTime fields(date, clock, QTimeZone::utc());
    const QDateTime from = fields.addDays(-2);
    QList<Change> changes;
    QDateTime seen = from;
    int offset = offsetAt(from);
    QList<int> offsets{offset};
    for (int hour = 1; hour <= 96; ++hour) {
        const QDateTime next = from.addSecs(hour * 3600);
        const int now = offsetAt(next);
        if (now != offset) {
            QDateTime low = seen, high = next;
            while (low.secsTo(high) > 1) {
                const QDateTime middle = low.addSecs(low.secsTo(high) / 2);
                (offsetAt(middle) == offset ? low : high) = middle;
            }
            changes << Change{high, offset, now};
            offsets << now;
        }
        seen = next;
        offset = now;
    }
    std::optional<QDateTime> earliest;
    for (const int candidate : offsets) {
        const QDateTime instant = fields.addSecs(-candidate);
        if (offsetAt(instant) == candidate && (!earliest || instant < *earliest))
            earliest = instant;
    }
    if (earliest)
        return *earliest;
    for (const Change& change : changes) {
        if (change.at.addSecs(change.before) <= fields && fields < change.at.addSecs(change.after))
            return fields.addSecs(-change.before);
    }
    check(false); // fields no instant shows lie in a skip
    return {};
}

// A local time or day with no zone, read as read: the instant iCalendar gives its fields.
void checkLocalReading(const ICalTime* time, const std::optional<QDateTime>& read) {
    if (!read || !time || i_cal_time_is_utc(time) || i_cal_time_get_timezone(time))
        return;
    gint year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    i_cal_time_get_date(time, &year, &month, &day);
    i_cal_time_get_time(time, &hour, &minute, &second);
    if (i_cal_time_is_date(time))
        hour = minute = second = 0;
    if (second == 60)
        return; // a leap second is the next minute's start
    const QDate date(year > 0 ? year : year - 1, month, day);
    check(*read == asICalendarReads(date, QTime(hour, minute, second)));
}

GObjectPtr<ICalTime> startOf(ICalComponent* component) {
    return GObjectPtr<ICalTime>(i_cal_component_get_dtstart(component));
}

void event(ICalComponent* component) {
    const std::optional<CalendarEventDTO> read = readEvent(component);
    if (!read)
        return;
    check(read->startDate.isValid() && heldStart(read->startDate));
    check(!read->endDate || (read->endDate->isValid() && heldEnd(*read->endDate)));
    checkLocalReading(startOf(component).get(), read->startDate);
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(component));
    checkLocalReading(end.get(), read->endDate);

    const GObjectPtr<ICalComponent> saved = newEvent(*read, QStringLiteral("again"));
    check(saved != nullptr);
    const std::optional<CalendarEventDTO> again = readEvent(saved.get());
    check(again.has_value() && again->isAllDay == read->isAllDay);
    if (!read->isAllDay) {
        check(again->startDate.toSecsSinceEpoch() == read->startDate.toSecsSinceEpoch());
        return;
    }
    // An all-day event keeps its days: its first, and the day after its last where it names one.
    check(again->startDate == read->startDate);
    if (read->endDate && *read->endDate > read->startDate && i_cal_time_is_date(end.get()))
        check(again->endDate == read->endDate);
}

void task(ICalComponent* component) {
    const ReminderDTO read = reminder(component, QStringLiteral("Tasks"), nullptr);
    check(!read.dueDate || (read.dueDate->isValid() && heldStart(*read.dueDate)));
    if (!read.dueDate)
        return;
    GObjectPtr<ICalTime> due(i_cal_component_get_due(component));
    checkLocalReading(due.get(), read.dueDate);
    // A save writes the local time to the minute, which reads back as that local minute; unless the
    // clock skipped that minute, as where a zone left its local mean time for a whole-minute offset.
    const GObjectPtr<ICalComponent> saved = newTask(read, QStringLiteral("again"));
    check(saved != nullptr);
    const ReminderDTO again = reminder(saved.get(), QStringLiteral("Tasks"), nullptr);
    check(again.dueDate.has_value());
    const QDateTime was = read.dueDate->toLocalTime(), is = again.dueDate->toLocalTime();
    const QDateTime minute(was.date(), QTime(was.time().hour(), was.time().minute()));
    check(!minute.isValid() || (is.date() == minute.date() && is.time() == minute.time()));
}

void walk(ICalComponent* component, int depth) {
    if (!component || depth > 4)
        return;
    switch (i_cal_component_isa(component)) {
    case I_CAL_VEVENT_COMPONENT:
        event(component);
        break;
    case I_CAL_VTODO_COMPONENT:
        task(component);
        break;
    default:
        break;
    }
    for (GObjectPtr<ICalComponent> child(i_cal_component_get_first_component(component, I_CAL_ANY_COMPONENT));
         child; child.reset(i_cal_component_get_next_component(component, I_CAL_ANY_COMPONENT)))
        walk(child.get(), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size)); // adds the final NUL
    GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(text.constData()));
    // Berlin skips and repeats 02:00 an hour ahead of UTC; Santiago skips midnight and repeats the
    // hour before it, behind UTC.
    for (const char* zone : {"Europe/Berlin", "America/Santiago"}) {
        qputenv("TZ", zone);
        tzset();
        walk(component.get(), 0);
    }
    return 0;
}
