#pragma once

#include "core/Error.h"
#include "platform/CalendarService.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>

namespace wobblefen::test {

// The error the fake store throws when told to refuse a save.
class FakeCalendarError final : public Error {
public:
    explicit FakeCalendarError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// A calendar store that keeps what is saved in lists and records each sync it is asked for.
class FakeCalendarService final : public CalendarService {
public:
    struct SyncCall {
        QDateTime now;
        bool includeEvents = false;
        bool includeReminders = false;
        std::shared_ptr<ReferenceMemoryStore> reference;
    };

    PermissionState authorizationStatus(CalendarEntity entity) const override;
    QCoro::Task<void> saveEvent(CalendarEventDTO event) override;
    QCoro::Task<void> saveReminder(ReminderDTO reminder) override;
    QCoro::Task<CalendarSyncState> sync(QDateTime now, bool includeEvents, bool includeReminders,
                                        std::shared_ptr<ReferenceMemoryStore> reference) override;

    // Access per entity; both granted unless a test says otherwise.
    QMap<CalendarEntity, PermissionState> access{{CalendarEntity::events, PermissionState::granted},
                                                 {CalendarEntity::reminders, PermissionState::granted}};
    // When set, saves throw a FakeCalendarError with this text and store nothing.
    std::optional<QString> refuseSaves;
    // When set, each save waits this long on the event loop before it is stored.
    std::optional<std::chrono::milliseconds> saveDelay;

    QList<CalendarEventDTO> savedEvents;
    QList<ReminderDTO> savedReminders;
    QList<SyncCall> syncCalls;
    // Saves begun (also those refused or still waiting).
    int saveAttempts = 0;

private:
    QCoro::Task<void> beforeSave();
};

} // namespace wobblefen::test
