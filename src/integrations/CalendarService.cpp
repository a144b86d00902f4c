#include "integrations/CalendarService.h"

#include "core/Error.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"

#include <QPointer>

namespace wobblefen {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

// The synced events of the window a fetch read; past events age out on their own.
struct SyncedEventsWithin {
    QDateTime from;
    QDateTime to;
    bool operator()(const ReferenceItem& item) const {
        return item.path == CalendarSyncLogic::eventsPath() &&
               item.source == CalendarSyncLogic::sourceTag() &&
               CalendarSyncLogic::withinFetchedWindow(item, from, to);
    }
};

bool isSyncedReminder(const ReferenceItem& item) {
    return item.path == CalendarSyncLogic::remindersPath() && item.source == CalendarSyncLogic::sourceTag();
}

// Whether the fetch numbered `ticket` is the newest applied so far; it then becomes the one applied.
// An older fetch knows less than reference memory already does: it may add, but retires nothing.
bool takesTurn(quint64& applied, quint64 ticket) {
    if (ticket <= applied)
        return false;
    applied = ticket;
    return true;
}

} // namespace

CalendarService::CalendarService(const std::optional<QString>& directory,
                                 std::shared_ptr<CalendarDataProviding> provider, const Clock& clock,
                                 QObject* parent)
    : QObject(parent), m_provider(std::move(provider)) {
    if (!directory)
        return;
    m_store.emplace(*directory + u'/' + QString::fromLatin1(kFileName), clock);
    if (auto loaded = m_store->load<CalendarSyncState>())
        m_state = std::move(*loaded);
}

bool CalendarService::syncDue(const QDateTime& now, int intervalMinutes) const {
    return CalendarSyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

PermissionState CalendarService::authorizationStatus(CalendarEntity entity) const {
    return m_provider->authorizationStatus(entity);
}

QCoro::Task<bool> CalendarService::requestAccess(CalendarEntity entity) {
    const std::shared_ptr<CalendarDataProviding> provider = m_provider;
    co_return co_await provider->requestAccess(entity);
}

void CalendarService::withdrawAccess(CalendarEntity entity) {
    m_provider->withdrawAccess(entity);
}

QCoro::Task<void> CalendarService::saveEvent(CalendarEventDTO event) {
    const std::shared_ptr<CalendarDataProviding> provider = m_provider;
    co_await provider->saveEvent(std::move(event));
}

QCoro::Task<void> CalendarService::saveReminder(ReminderDTO reminder) {
    const std::shared_ptr<CalendarDataProviding> provider = m_provider;
    co_await provider->saveReminder(std::move(reminder));
}

QCoro::Task<CalendarSyncState> CalendarService::sync(QDateTime now, bool includeEvents, bool includeReminders,
                                                     std::shared_ptr<ReferenceMemoryStore> reference) {
    QPointer<CalendarService> self(this);
    // Both outlive the service while this sync runs.
    const std::shared_ptr<CalendarDataProviding> provider = m_provider;
    QStringList errors;
    qint64 eventCount = 0;
    qint64 reminderCount = 0;

    if (includeEvents) {
        if (provider->authorizationStatus(CalendarEntity::events) != PermissionState::granted) {
            errors << QStringLiteral("calendar access not granted");
        } else {
            try {
                const QDateTime to = now.addSecs(CalendarSyncLogic::upcomingWindowDays * kSecondsPerDay);
                const quint64 ticket = ++m_eventFetches.begun;
                const CalendarFetch<CalendarEventDTO> fetched = co_await provider->fetchEvents(now, to);
                const QList<CalendarEventDTO>& events = fetched.items;
                QList<ReferenceItem> items;
                items.reserve(events.size());
                for (const CalendarEventDTO& event : events)
                    items << CalendarSyncLogic::eventItem(event, now);
                // Events of a calendar that could not be read are missing without being gone.
                ReferenceMemoryStore::RetireRule retire;
                if (self && takesTurn(self->m_eventFetches.applied, ticket) && fetched.complete())
                    retire = SyncedEventsWithin{now, to};
                // Items under a section that refuses them count all the same.
                reference->upsertItems(items, retire);
                eventCount = events.size();
            } catch (...) {
                errors << QStringLiteral("events: ") + describeException(std::current_exception());
            }
        }
    }

    if (includeReminders) {
        if (provider->authorizationStatus(CalendarEntity::reminders) != PermissionState::granted) {
            errors << QStringLiteral("reminders access not granted");
        } else {
            try {
                // The service may have gone while the events were fetched.
                const quint64 ticket = self ? ++self->m_reminderFetches.begun : 0;
                const CalendarFetch<ReminderDTO> fetched = co_await provider->fetchIncompleteReminders();
                QList<ReferenceItem> items;
                for (const ReminderDTO& reminder : fetched.items) {
                    if (!reminder.isCompleted)
                        items << CalendarSyncLogic::reminderItem(reminder, now);
                }
                // A reminder completed since, or deleted, is no longer among them; unless its list
                // could not be read.
                ReferenceMemoryStore::RetireRule retire;
                if (self && takesTurn(self->m_reminderFetches.applied, ticket) && fetched.complete())
                    retire = isSyncedReminder;
                reference->upsertItems(items, retire);
                reminderCount = items.size();
            } catch (...) {
                errors << QStringLiteral("reminders: ") + describeException(std::current_exception());
            }
        }
    }

    CalendarSyncState state;
    state.lastSyncAt = now;
    state.eventCount = eventCount;
    state.reminderCount = reminderCount;
    if (!errors.isEmpty())
        state.lastError = errors.join(QStringLiteral("; "));
    state.lastStatus = errors.isEmpty()                  ? QStringLiteral("ok")
                       : eventCount + reminderCount == 0 ? QStringLiteral("failed")
                                                         : QStringLiteral("partial");
    if (self) {
        self->m_state = state;
        self->persist();
    }
    co_return state;
}

void CalendarService::persist() const {
    if (m_store)
        m_store->saveLogged(m_state, QStringLiteral("calendar state"));
}

} // namespace wobblefen
