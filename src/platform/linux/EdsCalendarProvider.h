#pragma once

#include "platform/CalendarDataProviding.h"
#include "records/JSONFileStore.h"

#include <QObject>
#include <QString>

#include <optional>

namespace wobblefen {

// The calendar and reminders of the desktop's Evolution Data Server: events from every enabled
// calendar, open tasks from every enabled task list, saves into the default calendar and task list.
//
// Access to a kind is the user's consent given in the app (kept in "calendar-access.json" of the
// data folder, which is never synced) plus a store that opens: notRequested until requestAccess
// was called for the kind, then granted while its default calendar or task list opens, else
// denied; denied too once the consent is withdrawn, until requestAccess gives it again. The answer
// comes from what the last operation learned, never from a D-Bus call; a consent given in an earlier
// run is being checked until the probe made at construction (or another operation) answers.
//
// The store's blocking calls run each on a thread of its own that nothing waits for, each
// operation on its own connection, so several may run at once, none waits on the GUI thread, and a
// store that never answers holds up neither other work nor quitting. GUI-thread object.
class EdsCalendarProvider final : public QObject, public CalendarDataProviding {
    Q_OBJECT
public:
    static constexpr auto kConsentFileName = "calendar-access.json";
    // The user's consent to one kind, kept in the file as true (given), false (withdrawn) or no key
    // (never asked).
    enum class Consent { notAsked, given, withdrawn };

    // No directory: the consent lasts for the life of the object only.
    explicit EdsCalendarProvider(const std::optional<QString>& dataDirectory, QObject* parent = nullptr);

    PermissionState authorizationStatus(CalendarEntity entity) const override;
    QCoro::Task<bool> requestAccess(CalendarEntity entity) override;
    std::optional<QString> unreachable(CalendarEntity entity) const override;
    void withdrawAccess(CalendarEntity entity) override;
    QCoro::Task<CalendarFetch<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) override;
    QCoro::Task<CalendarFetch<ReminderDTO>> fetchIncompleteReminders() override;
    QCoro::Task<void> saveEvent(CalendarEventDTO event) override;
    QCoro::Task<void> saveReminder(ReminderDTO reminder) override;

private:
    struct Access {
        Consent consent = Consent::notAsked;
        // Whether the default calendar or task list opened at the last try; unknown before one.
        std::optional<bool> opens;
        // The store's message when it did not.
        std::optional<QString> problem;
    };

    // Records what an operation on the kind learnt of the store.
    void learn(CalendarEntity entity, bool opened, const std::optional<QString>& error);
    // Learns in the background whether the store opens for a kind the user agreed to earlier, so
    // that the consent alone is not taken for access for long.
    QCoro::Task<void> probeConsented(CalendarEntity entity);

    Access& access(CalendarEntity entity);
    const Access& access(CalendarEntity entity) const;
    // Throws when the user has not agreed to the app using this kind.
    void requireConsent(CalendarEntity entity) const;
    void persistConsent() const;

    Access m_events;
    Access m_reminders;
    std::optional<JSONFileStore> m_consentFile;
};

} // namespace wobblefen
