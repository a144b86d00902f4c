#pragma once

#include "core/Async.h"
#include "platform/CalendarDataProviding.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace wobblefen::test {

// A calendar store in memory that records what it is asked. Fetches return the store's whole
// content (the window asked for is recorded, not applied); a save adds to the store.
class FakeCalendarProvider final : public CalendarDataProviding {
public:
    PermissionState authorizationStatus(CalendarEntity entity) const override;
    QCoro::Task<bool> requestAccess(CalendarEntity entity) override;
    std::optional<QString> unreachable(CalendarEntity entity) const override;
    // Sets that kind's access to denied.
    void withdrawAccess(CalendarEntity entity) override;
    QCoro::Task<CalendarFetch<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) override;
    QCoro::Task<CalendarFetch<ReminderDTO>> fetchIncompleteReminders() override;
    QCoro::Task<void> saveEvent(CalendarEventDTO event) override;
    QCoro::Task<void> saveReminder(ReminderDTO reminder) override;

    // Access per kind; both granted unless a test says otherwise.
    QMap<CalendarEntity, PermissionState> access{{CalendarEntity::events, PermissionState::granted},
                                                 {CalendarEntity::reminders, PermissionState::granted}};
    // What requestAccess answers (and then sets as the access of that kind).
    bool grantsRequests = true;
    // When set, the store cannot be reached: requestAccess answers false, sets that kind denied and
    // reports this text as why, until a request made without it.
    std::optional<QString> unreachableStore;

    // The store's content.
    QList<CalendarEventDTO> events;
    QList<ReminderDTO> reminders;
    // When set, the fetch of that kind throws a CalendarStoreError with this text.
    std::optional<QString> failEvents;
    std::optional<QString> failReminders;
    // Lists a fetch of that kind names as not read; the content is returned all the same, as the
    // lists that were read.
    QList<UnreadCalendarList> unreadEventLists;
    QList<UnreadCalendarList> unreadReminderLists;
    // When set, saves throw a CalendarStoreError with this text and store nothing.
    std::optional<QString> refuseSaves;
    // When set, each save waits this long on the event loop before it is stored.
    std::optional<std::chrono::milliseconds> saveDelay;
    // When set, an event fetch reads the store's content when asked and answers only at the next
    // releaseEventFetches(), as a slow store would.
    bool holdEventFetches = false;
    void releaseEventFetches() { m_eventFetchesReleased.notify(); }

    QList<CalendarEventDTO> savedEvents;
    QList<ReminderDTO> savedReminders;
    QList<std::pair<QDateTime, QDateTime>> eventFetches;
    int reminderFetches = 0;
    QList<CalendarEntity> accessRequests;
    QList<CalendarEntity> withdrawals;
    // Saves begun (also those refused or still waiting).
    int saveAttempts = 0;

private:
    QCoro::Task<void> beforeSave();

    QMap<CalendarEntity, QString> m_unreachable;

    AsyncNotifier m_eventFetchesReleased;
};

} // namespace wobblefen::test
