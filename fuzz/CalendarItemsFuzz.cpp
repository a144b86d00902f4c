// Feeds arbitrary text to the reading of calendar-store components, as the store hands them over:
// an event (with its own start and end as the occurrence) or a task. Aborts when a read event or
// reminder carries an invalid date, or when what we would save of it reads back as another time.
#include "platform/linux/EdsCalendarItems.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace wobblefen;
using namespace wobblefen::EdsCalendarItems;

namespace {

void checkAt(bool condition, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "calendar_items: check at line %d failed\n", line);
    std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

std::optional<CalendarEventDTO> readEvent(ICalComponent* event) {
    GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(event));
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(event));
    return eventOccurrence(event, start.get(), end.get(), QStringLiteral("Work"));
}

void event(ICalComponent* component) {
    const std::optional<CalendarEventDTO> read = readEvent(component);
    if (!read)
        return;
    check(read->startDate.isValid());
    check(!read->endDate || read->endDate->isValid());
    if (read->isAllDay)
        return;
    const GObjectPtr<ICalComponent> saved = newEvent(*read, QStringLiteral("again"));
    check(saved != nullptr);
    const std::optional<CalendarEventDTO> again = readEvent(saved.get());
    check(again && again->startDate.toSecsSinceEpoch() == read->startDate.toSecsSinceEpoch());
}

void task(ICalComponent* component) {
    const ReminderDTO read = reminder(component, QStringLiteral("Tasks"), nullptr);
    check(!read.dueDate || read.dueDate->isValid());
    if (!read.dueDate)
        return;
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
    qputenv("TZ", "Europe/Berlin");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size)); // adds the final NUL
    GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(text.constData()));
    walk(component.get(), 0);
    return 0;
}
