#include "integrations/CalendarService.h"

#include "core/Error.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"

#include <QPointer>
#include <QSet>

namespace wobblefen {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

// The synced events of the window a fetch read, but for those of a calendar it could not read:
// those may be missing without being gone. Past events age out on their own.
struct SyncedEventsWithin {
    QDateTime from;
    QDateTime to;
    QSet<QString> unread;
    bool operator()(const ReferenceItem& item) const {
        return item.path == CalendarSyncLogic::eventsPath() &&
               item.source == CalendarSyncLogic::sourceTag() &&
               CalendarSyncLogic::withinFetchedWindow(item, from, to) &&
               !unread.contains(CalendarSyncLogic::listOf(item));
    }
};

// The synced reminders, but for those of a task list the fetch could not read.
struct SyncedRemindersOutside {
    QSet<QString> unread;
    bool operator()(const ReferenceItem& item) const {
        return item.path == CalendarSyncLogic::remindersPath() &&
               item.source == CalendarSyncLogic::sourceTag() &&
               !unread.contains(CalendarSyncLogic::listOf(item));
    }
};

// One error text per calendar or task list a fetch could not read, naming it: the sync went on
// without it, and what it holds was neither updated nor retired.
void noteUnread(QStringList& errors, const QString& kind, const QList<UnreadCalendarList>& lists) {
    for (const UnreadCalendarList& list : lists) {
        QString text = kind + QStringLiteral(" \"") + list.name + QStringLiteral("\" could not be read");
        if (!list.reason.isEmpty())
            text += QStringLiteral(": ") + list.reason;
        errors << text;
    }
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

std::optional<QString> CalendarService::unreachable(CalendarEntity entity) const {
    return m_provider->unreachable(entity);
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
        if (!mayUse(provider->authorizationStatus(CalendarEntity::events))) {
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
                ReferenceMemoryStore::RetireRule retire;
                if (self && takesTurn(self->m_eventFetches.applied, ticket))
                    retire = SyncedEventsWithin{now, to, fetched.unreadNames()};
                // Items under a section that refuses them count all the same.
                reference->upsertItems(items, retire);
                eventCount = events.size();
                noteUnread(errors, QStringLiteral("calendar"), fetched.unreadLists);
            } catch (...) {
                errors << QStringLiteral("events: ") + describeException(std::current_exception());
            }
        }
    }

    if (includeReminders) {
        if (!mayUse(provider->authorizationStatus(CalendarEntity::reminders))) {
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
                // A reminder completed since, or deleted, is no longer among them.
                ReferenceMemoryStore::RetireRule retire;
                if (self && takesTurn(self->m_reminderFetches.applied, ticket))
                    retire = SyncedRemindersOutside{fetched.unreadNames()};
                reference->upsertItems(items, retire);
                reminderCount = items.size();
                noteUnread(errors, QStringLiteral("task list"), fetched.unreadLists);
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
