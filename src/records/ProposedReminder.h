#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace wobblefen {

// A reminder the assistant proposes to add. Read strictly.
struct ProposedReminder {
    QString title;
    std::optional<QDateTime> due;
    std::optional<QString> notes;

    bool operator==(const ProposedReminder&) const = default;

    static ProposedReminder fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
