#include "integrations/CalendarSyncLogic.h"

#include "core/DisplayDates.h"
#include "core/Json.h"
#include "core/Uuid.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace wobblefen::CalendarSyncLogic {

namespace {

const QString kSeparator = QStringLiteral(" \u2014 ");
const QString kJoin = QStringLiteral(" \u00b7 ");

// The display date of an item's summary: the user's locale, without the time for all-day events.
QString displayDate(const QDateTime& date, bool allDay) {
    return allDay ? DisplayDates::abbreviatedDate(date) : DisplayDates::abbreviatedDateTime(date);
}

std::optional<QDateTime> internetDate(const ReferenceItem& item, const QString& key) {
    const auto found = item.details.find(key);
    if (found == item.details.end())
        return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    const QString text = found->second.displayString();
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

using DateOf = std::optional<QDateTime> (*)(const ReferenceItem&);

// Stable, ascending by the date; an item without one sorts as the far future.
void sortBy(QList<ReferenceItem>& items, DateOf dateOf) {
    std::stable_sort(items.begin(), items.end(), [dateOf](const ReferenceItem& a, const ReferenceItem& b) {
        const auto left = dateOf(a);
        const auto right = dateOf(b);
        if (!right)
            return bool(left);
        return left && *left < *right;
    });
}

QList<ReferenceItem> firstOf(QList<ReferenceItem> items, int limit) {
    if (items.size() > limit)
        items.resize(std::max(limit, 0));
    return items;
}

} // namespace

QString eventsPath() {
    return QStringLiteral("calendar.events");
}

QString remindersPath() {
    return QStringLiteral("calendar.reminders");
}

QString sourceTag() {
    return QStringLiteral("calendar_sync");
}

QString stamp(const QDateTime& date, bool allDay, const QTimeZone& zone) {
    return QLocale::c().toString(date.toTimeZone(zone),
                                 allDay ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

ReferenceItem eventItem(const CalendarEventDTO& event, const QDateTime& now) {
    JSONValue::Object details{
        {QStringLiteral("eventID"), event.id},
        {QStringLiteral("startAt"), isoDateText(event.startDate)},
        {QStringLiteral("allDay"), event.isAllDay},
        {QStringLiteral("source"), sourceTag()},
    };
    if (event.endDate)
        details.emplace(QStringLiteral("endAt"), isoDateText(*event.endDate));
    if (event.calendarName)
        details.emplace(QStringLiteral("calendar"), *event.calendarName);
    if (event.notes && !event.notes->isEmpty())
        details.emplace(QStringLiteral("notes"), *event.notes);

    QStringList summary{displayDate(event.startDate, event.isAllDay)};
    if (event.calendarName)
        summary << *event.calendarName;
    return ReferenceItem{newUuid(),
                         eventsPath(),
                         event.title + kSeparator + stamp(event.startDate, event.isAllDay),
                         summary.join(kJoin),
                         std::move(details),
                         sourceTag(),
                         now,
                         now};
}

ReferenceItem reminderItem(const ReminderDTO& reminder, const QDateTime& now) {
    JSONValue::Object details{
        {QStringLiteral("reminderID"), reminder.id},
        {QStringLiteral("completed"), reminder.isCompleted},
        {QStringLiteral("source"), sourceTag()},
    };
    if (reminder.dueDate)
        details.emplace(QStringLiteral("dueAt"), isoDateText(*reminder.dueDate));
    if (reminder.listName)
        details.emplace(QStringLiteral("list"), *reminder.listName);
    if (reminder.notes && !reminder.notes->isEmpty())
        details.emplace(QStringLiteral("notes"), *reminder.notes);

    QStringList summary;
    if (reminder.dueDate)
        summary << QStringLiteral("Due ") + displayDate(*reminder.dueDate, false);
    if (reminder.listName)
        summary << *reminder.listName;
    const QString title =
        reminder.dueDate ? reminder.title + kSeparator + stamp(*reminder.dueDate, false) : reminder.title;
    return ReferenceItem{newUuid(),          remindersPath(), title, summary.join(kJoin),
                         std::move(details), sourceTag(),     now,   now};
}

std::optional<QDateTime> startDate(const ReferenceItem& item) {
    return internetDate(item, QStringLiteral("startAt"));
}

std::optional<QDateTime> dueDate(const ReferenceItem& item) {
    return internetDate(item, QStringLiteral("dueAt"));
}

std::optional<QDateTime> endDate(const ReferenceItem& item) {
    return internetDate(item, QStringLiteral("endAt"));
}

QString listOf(const ReferenceItem& item) {
    const auto found =
        item.details.find(item.path == eventsPath() ? QStringLiteral("calendar") : QStringLiteral("list"));
    return found == item.details.end() ? QString() : found->second.displayString();
}

bool withinFetchedWindow(const ReferenceItem& event, const QDateTime& from, const QDateTime& to) {
    const std::optional<QDateTime> start = startDate(event);
    // The window's end is left out: whether the store counts it in is not known.
    if (!start || *start >= to)
        return false;
    if (*start >= from)
        return true;
    const std::optional<QDateTime> end = endDate(event);
    return end && *end > from;
}

QList<ReferenceItem> todaysEvents(const QList<ReferenceItem>& items, const QDateTime& now,
                                  const QTimeZone& zone) {
    const QDate today = now.toTimeZone(zone).date();
    QList<ReferenceItem> found;
    for (const ReferenceItem& item : items) {
        if (item.path != eventsPath())
            continue;
        const auto start = startDate(item);
        if (start && start->toTimeZone(zone).date() == today)
            found << item;
    }
    sortBy(found, &startDate);
    return found;
}

QList<ReferenceItem> upcomingEvents(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays,
                                    int limit) {
    const QDateTime horizon = now.addSecs(qint64(withinDays) * 86400);
    QList<ReferenceItem> found;
    for (const ReferenceItem& item : items) {
        if (item.path != eventsPath())
            continue;
        const auto start = startDate(item);
        if (start && *start > now && *start <= horizon)
            found << item;
    }
    sortBy(found, &startDate);
    return firstOf(std::move(found), limit);
}

QList<ReferenceItem> dueReminders(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours,
                                  int limit) {
    const QDateTime horizon = now.addSecs(qint64(windowHours) * 3600);
    QList<ReferenceItem> found;
    for (const ReferenceItem& item : items) {
        if (item.path != remindersPath())
            continue;
        const auto due = dueDate(item);
        if (due && *due <= horizon)
            found << item;
    }
    sortBy(found, &dueDate);
    return firstOf(std::move(found), limit);
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes) {
    if (!lastSyncAt)
        return true;
    return lastSyncAt->msecsTo(now) >= qint64(std::max(intervalMinutes, 1)) * 60 * 1000;
}

} // namespace wobblefen::CalendarSyncLogic
