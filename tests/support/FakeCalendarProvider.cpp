#include "support/FakeCalendarProvider.h"

#include "platform/CalendarStoreError.h"

#include <QCoroTimer>

namespace wobblefen::test {

PermissionState FakeCalendarProvider::authorizationStatus(CalendarEntity entity) const {
    return access.value(entity, PermissionState::notRequested);
}

QCoro::Task<bool> FakeCalendarProvider::requestAccess(CalendarEntity entity) {
    accessRequests << entity;
    if (unreachableStore) {
        access[entity] = PermissionState::denied;
        m_unreachable[entity] = *unreachableStore;
        co_return false;
    }
    m_unreachable.remove(entity);
    access[entity] = grantsRequests ? PermissionState::granted : PermissionState::denied;
    co_return grantsRequests;
}

std::optional<QString> FakeCalendarProvider::unreachable(CalendarEntity entity) const {
    const auto found = m_unreachable.constFind(entity);
    return found == m_unreachable.cend() ? std::nullopt : std::optional<QString>(*found);
}

void FakeCalendarProvider::withdrawAccess(CalendarEntity entity) {
    withdrawals << entity;
    access[entity] = PermissionState::denied;
}

QCoro::Task<CalendarFetch<CalendarEventDTO>> FakeCalendarProvider::fetchEvents(QDateTime from, QDateTime to) {
    eventFetches << std::pair{from, to};
    if (failEvents)
        throw CalendarStoreError(*failEvents);
    // A copy: QCoro's co_return moves from any non-const lvalue, members included.
    const CalendarFetch<CalendarEventDTO> content{events, {}, unreadEventLists};
    if (holdEventFetches)
        co_await m_eventFetchesReleased.wait();
    co_return content;
}

QCoro::Task<CalendarFetch<ReminderDTO>> FakeCalendarProvider::fetchIncompleteReminders() {
    ++reminderFetches;
    if (failReminders)
        throw CalendarStoreError(*failReminders);
    const CalendarFetch<ReminderDTO> content{reminders, {}, unreadReminderLists};
    co_return content;
}

QCoro::Task<void> FakeCalendarProvider::beforeSave() {
    ++saveAttempts;
    if (saveDelay)
        co_await QCoro::sleepFor(*saveDelay);
    if (refuseSaves)
        throw CalendarStoreError(*refuseSaves);
}

QCoro::Task<void> FakeCalendarProvider::saveEvent(CalendarEventDTO event) {
    co_await beforeSave();
    savedEvents << event;
    events << event;
}

QCoro::Task<void> FakeCalendarProvider::saveReminder(ReminderDTO reminder) {
    co_await beforeSave();
    savedReminders << reminder;
    reminders << reminder;
}

} // namespace wobblefen::test
