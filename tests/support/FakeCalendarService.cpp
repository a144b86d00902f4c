#include "support/FakeCalendarService.h"

#include <QCoroTimer>

namespace wobblefen::test {

PermissionState FakeCalendarService::authorizationStatus(CalendarEntity entity) const {
    return access.value(entity, PermissionState::notRequested);
}

QCoro::Task<void> FakeCalendarService::beforeSave() {
    ++saveAttempts;
    if (saveDelay)
        co_await QCoro::sleepFor(*saveDelay);
    if (refuseSaves)
        throw FakeCalendarError(*refuseSaves);
}

QCoro::Task<void> FakeCalendarService::saveEvent(CalendarEventDTO event) {
    co_await beforeSave();
    savedEvents.append(std::move(event));
}

QCoro::Task<void> FakeCalendarService::saveReminder(ReminderDTO reminder) {
    co_await beforeSave();
    savedReminders.append(std::move(reminder));
}

QCoro::Task<CalendarSyncState> FakeCalendarService::sync(QDateTime now, bool includeEvents,
                                                         bool includeReminders,
                                                         std::shared_ptr<ReferenceMemoryStore> reference) {
    syncCalls.append({now, includeEvents, includeReminders, std::move(reference)});
    CalendarSyncState state;
    state.lastSyncAt = now;
    state.lastStatus = QStringLiteral("ok");
    state.eventCount = includeEvents ? savedEvents.size() : 0;
    state.reminderCount = includeReminders ? savedReminders.size() : 0;
    co_return state;
}

} // namespace wobblefen::test
