#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// One day's chat session with the user; the elements of sessions.json. Read strictly.
struct DailySession {
    QUuid id;
    QString dayKey; // the day on which the session began
    QDateTime startedAt;
    QDateTime lastActivityAt;
    std::optional<QDateTime> endedAt; // absent while the session is active
    qint64 turnCount = 0;
    std::optional<QString> summary;
    std::optional<QString> activitySummary;
    QList<QUuid> observationIDs;
    std::optional<QUuid> dailySummaryID;
    std::optional<QUuid> previousSessionID;
    bool isImported = false; // the one session built from chat history older than daily sessions

    bool isActive() const { return !endedAt.has_value(); }

    bool operator==(const DailySession&) const = default;

    static DailySession fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
