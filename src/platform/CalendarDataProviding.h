#pragma once

#include "platform/CalendarEntity.h"
#include "platform/CalendarEventDTO.h"
#include "platform/CalendarFetch.h"
#include "platform/PermissionState.h"
#include "platform/ReminderDTO.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The desktop's calendar and reminders store: the only way the app reaches it. Failures are
// thrown as CalendarStoreError with the store's own message.
class CalendarDataProviding {
public:
    virtual ~CalendarDataProviding() = default;

    // Answers at once from what is known; never asks the user and never waits for the store.
    virtual PermissionState authorizationStatus(CalendarEntity entity) const = 0;
    // Asks for access to one kind; true when it was granted. Never throws.
    virtual QCoro::Task<bool> requestAccess(CalendarEntity entity) = 0;
    // Why the store could not be reached at the last try for this kind, in its own words; absent
    // when it answered, or before any try. Answers at once, as authorizationStatus does.
    virtual std::optional<QString> unreachable(CalendarEntity entity) const = 0;
    // Takes back the user's consent to one kind: from then on it is denied and nothing of it is read
    // or written, until requestAccess gives the consent again (without asking the user anything
    // more). Never throws.
    virtual void withdrawAccess(CalendarEntity entity) = 0;
    // The events (each occurrence of a recurring one) that overlap the window, from every calendar,
    // with the calendars read whole. Throws when the default calendar cannot be read; another
    // calendar that cannot is left out and named among the unread ones.
    virtual QCoro::Task<CalendarFetch<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) = 0;
    // The reminders not yet completed, with or without a due date, from every list, with the lists
    // read whole; failures as for the events.
    virtual QCoro::Task<CalendarFetch<ReminderDTO>> fetchIncompleteReminders() = 0;
    // Creates the event in the default calendar; an event without an end lasts an hour. The id and
    // calendar name are not used.
    virtual QCoro::Task<void> saveEvent(CalendarEventDTO event) = 0;
    // Creates the reminder in the default list, due to the minute. The id, list name and completion
    // are not used.
    virtual QCoro::Task<void> saveReminder(ReminderDTO reminder) = 0;
};

} // namespace wobblefen
