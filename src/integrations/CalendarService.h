#pragma once

#include "core/Clock.h"
#include "integrations/CalendarSyncState.h"
#include "platform/CalendarDataProviding.h"
#include "records/JSONFileStore.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

namespace wobblefen {

class ReferenceMemoryStore;

// The app's side of the desktop's calendar store: its access checks and saves passed through, and
// the sync that copies upcoming events and open reminders into reference memory, whose outcome it
// keeps in calendar.json. Neither save checks access nor syncs; the caller does both. The sync
// never asks for access. GUI-thread object.
class CalendarService final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kFileName = "calendar.json";

    // Reads calendar.json from the directory (a missing or unreadable file gives the initial
    // state); without a directory nothing is read or written. `clock` stamps a set-aside file and
    // must outlive the service.
    CalendarService(const std::optional<QString>& directory, std::shared_ptr<CalendarDataProviding> provider,
                    const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const CalendarSyncState& state() const { return m_state; }
    // Whether a periodic sync at `now` is due after the last one.
    bool syncDue(const QDateTime& now, int intervalMinutes) const;

    PermissionState authorizationStatus(CalendarEntity entity) const;
    QCoro::Task<bool> requestAccess(CalendarEntity entity);
    // Why the store could not be reached at the last try for the kind; absent when it answered.
    std::optional<QString> unreachable(CalendarEntity entity) const;
    void withdrawAccess(CalendarEntity entity);
    // Throws the store's error when it refuses the event.
    QCoro::Task<void> saveEvent(CalendarEventDTO event);
    // Throws the store's error when it refuses the reminder.
    QCoro::Task<void> saveReminder(ReminderDTO reminder);

    // Copies the events of the 14 days from `now` and the open reminders, each kind only when asked
    // for and granted, into `reference` (one write per kind), then records and returns the outcome.
    // A fetch also retires the items of its kind that it no longer returned: events only within the
    // window read, so past ones stay; never those of a calendar or task list it could not read, each
    // of which the state names (an item knows its list by name only, so nothing under that name). A
    // failed fetch retires nothing, and neither does one that began before another fetch of its kind
    // was applied. Never throws; problems are told by the state.
    QCoro::Task<CalendarSyncState> sync(QDateTime now, bool includeEvents, bool includeReminders,
                                        std::shared_ptr<ReferenceMemoryStore> reference);

private:
    // The fetches of one kind: how many began, and the number of the latest one applied.
    struct FetchOrder {
        quint64 begun = 0;
        quint64 applied = 0;
    };

    void persist() const;

    CalendarSyncState m_state;
    FetchOrder m_eventFetches;
    FetchOrder m_reminderFetches;
    std::optional<JSONFileStore> m_store;
    std::shared_ptr<CalendarDataProviding> m_provider;
};

} // namespace wobblefen
