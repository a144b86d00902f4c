#pragma once

#include "core/SystemZone.h"
#include "memory/ReferenceItem.h"
#include "platform/CalendarEventDTO.h"
#include "platform/ReminderDTO.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// What the calendar sync writes into reference memory and how it is read back: the two section
// paths, the items built from events and reminders, the readers of today's and upcoming events and
// due reminders, and the due rule every periodic sync shares. Pure.
namespace wobblefen::CalendarSyncLogic {

QString eventsPath();
QString remindersPath();
// The sync reads the events of this many days from its start.
constexpr qint64 upcomingWindowDays = 14;

// The tag of every item the sync writes, as its source and as its "source" detail.
QString sourceTag();

ReferenceItem eventItem(const CalendarEventDTO& event, const QDateTime& now);
ReferenceItem reminderItem(const ReminderDTO& reminder, const QDateTime& now);

// "yyyy-MM-dd HH:mm", or "yyyy-MM-dd" for an all-day event, in the zone with fixed digits whatever
// the user's locale. Part of item titles, so it makes two reads of the same minute one item.
QString stamp(const QDateTime& date, bool allDay, const QTimeZone& zone = systemZone());

// The "startAt" or "dueAt" detail as an instant; absent when missing or not an ISO 8601 internet
// date-time without fractional seconds.
std::optional<QDateTime> startDate(const ReferenceItem& item);
std::optional<QDateTime> dueDate(const ReferenceItem& item);
// The "endAt" detail, read as "startAt" is.
std::optional<QDateTime> endDate(const ReferenceItem& item);

// The calendar of an event item, or the task list of a reminder item, as its details name it; empty
// when they name none.
QString listOf(const ReferenceItem& item);

// Whether the event item surely lies within a fetch of the events from `from` to `to`: it starts
// in that window, or before it and ends after `from`. An item without a start does not.
bool withinFetchedWindow(const ReferenceItem& event, const QDateTime& from, const QDateTime& to);

// Each reader takes any items, keeps those of its own path and sorts them by their date (stable;
// an item without one sorts last).
// Events starting on the same day as `now` in the zone, earlier hours included.
QList<ReferenceItem> todaysEvents(const QList<ReferenceItem>& items, const QDateTime& now,
                                  const QTimeZone& zone = systemZone());
// Events starting after `now` and no later than `withinDays` days after it; the first `limit`.
QList<ReferenceItem> upcomingEvents(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays,
                                    int limit);
// Reminders due no later than `windowHours` hours after `now`, overdue ones included; the first
// `limit`.
QList<ReferenceItem> dueReminders(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours,
                                  int limit);

// Due when never synced, or once max(intervalMinutes, 1) minutes have passed since the last sync.
bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

} // namespace wobblefen::CalendarSyncLogic
