#pragma once

#include "records/InterventionOutcome.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// One entry of the log of proactive messages: a rule check-in, the daily briefing or a deadline
// check-in.
struct InterventionRecord {
    QUuid id;
    // The rule that fired; none for the briefing and deadline check-ins.
    std::optional<QUuid> ruleID;
    // "daily_briefing", "canvas_deadline", "classroom_deadline", or the rule's trigger kind.
    QString triggerType;
    QDateTime firedAt;
    QString message;
    std::optional<QString> userResponse;
    std::optional<InterventionOutcome> outcome;
    // Kept so the file form stays the same; nothing sets it.
    std::optional<QDateTime> suppressUntil;

    bool operator==(const InterventionRecord&) const = default;

    // Strict: every non-optional key is required.
    static InterventionRecord fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
