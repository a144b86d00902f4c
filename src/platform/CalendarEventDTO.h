#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {

// One calendar event as it travels to and from the calendar store.
struct CalendarEventDTO {
    // The store's identifier; ignored on write.
    QString id;
    QString title;
    QDateTime startDate;
    // On write, absent means an hour after the start.
    std::optional<QDateTime> endDate;
    // The calendar holding the event; read only.
    std::optional<QString> calendarName;
    std::optional<QString> notes;
    bool isAllDay = false;

    bool operator==(const CalendarEventDTO&) const = default;
};

} // namespace wobblefen
