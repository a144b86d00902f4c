#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {

// One reminder as it travels to and from the reminders store.
struct ReminderDTO {
    // The store's identifier; ignored on write.
    QString id;
    QString title;
    std::optional<QDateTime> dueDate;
    // The reminder list; read only.
    std::optional<QString> listName;
    std::optional<QString> notes;
    // Read only.
    bool isCompleted = false;

    bool operator==(const ReminderDTO&) const = default;
};

} // namespace wobblefen
