#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace wobblefen {

// An event the assistant proposes to add to the user's calendar. Read strictly.
struct ProposedCalendarEvent {
    QString title;
    QDateTime start;
    std::optional<QDateTime> end;
    std::optional<QString> notes;
    // The calendar to write it into; the default calendar when absent.
    std::optional<QString> calendarName;

    bool operator==(const ProposedCalendarEvent&) const = default;

    static ProposedCalendarEvent fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
