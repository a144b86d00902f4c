#pragma once

#include "platform/CalendarEntity.h"
#include "platform/CalendarEventDTO.h"
#include "platform/CalendarSyncState.h"
#include "platform/PermissionState.h"
#include "platform/ReminderDTO.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>

namespace wobblefen {

class ReferenceMemoryStore;

// The desktop's calendar and reminders store as the coordinator uses it: access checks, saving one
// event or reminder, and copying upcoming events and open reminders into reference memory.
// Neither saving checks access nor syncs; the caller does both.
class CalendarService {
public:
    virtual ~CalendarService() = default;

    // The store's current authorisation; never asks the user.
    virtual PermissionState authorizationStatus(CalendarEntity entity) const = 0;
    // Throws the store's error when it refuses the event.
    virtual QCoro::Task<void> saveEvent(CalendarEventDTO event) = 0;
    // Throws the store's error when it refuses the reminder.
    virtual QCoro::Task<void> saveReminder(ReminderDTO reminder) = 0;
    // Copies the events of the next 14 days and the open reminders, each only when asked for, into
    // `reference` under calendar.events and calendar.reminders; never throws.
    virtual QCoro::Task<CalendarSyncState> sync(QDateTime now, bool includeEvents, bool includeReminders,
                                                std::shared_ptr<ReferenceMemoryStore> reference) = 0;
};

} // namespace wobblefen
