#pragma once

#include "records/CoachMode.h"
#include "records/InterventionStyle.h"
#include "records/RuleTrigger.h"
#include "records/TimeWindow.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <set>

namespace wobblefen {

// When the companion should check in on the user's use of an application or category.
struct AccountabilityRule {
    QUuid id;
    QString name;
    bool enabled = false; // a disabled rule never fires
    RuleTrigger trigger;
    // Modes in which the rule never fires. Ordered, so the file lists them the same way every time.
    std::set<CoachMode> excludedModes;
    // When set, the rule fires only at hours the window contains.
    std::optional<TimeWindow> activeTimeWindow;
    int cooldownMinutes = 0;
    InterventionStyle responseStyle = InterventionStyle::gentle;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const AccountabilityRule&) const = default;

    // A disabled starting point the user can switch on: a gentle check-in after 90 minutes of video.
    static AccountabilityRule youtubeTemplate(const QDateTime& now);

    // Strict: every non-optional key is required, down to an unknown excluded mode.
    static AccountabilityRule fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
