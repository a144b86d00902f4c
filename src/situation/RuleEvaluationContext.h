#pragma once

#include "records/ActivitySession.h"
#include "records/CoachMode.h"
#include "records/VovCategory.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// Everything a rule is evaluated against; the evaluator reads nothing else but the system zone.
struct RuleEvaluationContext {
    QDateTime now;
    CoachMode currentMode = CoachMode::openEnded;
    bool observationPaused = false;
    // The open activity session, if any.
    std::optional<ActivitySession> currentSession;
    // Today's seconds per category.
    QMap<VovCategory, double> categoryDurations;
    // When each rule last fired, by rule id.
    QMap<QUuid, QDateTime> lastFiredAt;
    // Session keys (RuleEngine::sessionKey) of rules that already fired in their session.
    QSet<QString> firedSessionKeys;

    bool operator==(const RuleEvaluationContext&) const = default;
};

} // namespace wobblefen
