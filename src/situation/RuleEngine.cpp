#include "situation/RuleEngine.h"

#include "core/SystemZone.h"
#include "core/Uuid.h"

#include <QTimeZone>

namespace wobblefen::RuleEngine {

namespace {

// An empty entry would be "contained" in every text and so match every application: it matches
// nothing instead.
bool anyContained(const QStringList& entries, const QString& lowerText) {
    for (const QString& entry : entries) {
        if (!entry.isEmpty() && lowerText.contains(entry.toLower()))
            return true;
    }
    return false;
}

bool anyEqual(const QStringList& entries, const QString& lowerText) {
    for (const QString& entry : entries) {
        if (entry.toLower() == lowerText)
            return true;
    }
    return false;
}

} // namespace

std::optional<double> matchedDuration(const AccountabilityRule& rule, const RuleEvaluationContext& context) {
    const RuleTrigger& trigger = rule.trigger;
    switch (trigger.kind) {
    case RuleTrigger::Kind::category: {
        if (!trigger.category)
            return std::nullopt;
        const auto found = context.categoryDurations.constFind(*trigger.category);
        if (found == context.categoryDurations.constEnd())
            return std::nullopt;
        return *found;
    }
    case RuleTrigger::Kind::application: {
        if (!context.currentSession)
            return std::nullopt;
        const ActivitySession& session = *context.currentSession;
        const QString name = session.applicationName.toLower();
        const QString bundle = session.bundleIdentifier.toLower();
        const QString title = session.windowTitle.value_or(QString()).toLower();
        const bool matches =
            anyContained(trigger.applicationNames, name) || anyContained(trigger.applicationNames, title) ||
            anyEqual(trigger.bundleIdentifiers, bundle) || anyContained(trigger.domains, title);
        if (!matches)
            return std::nullopt;
        return session.durationSeconds;
    }
    }
    return std::nullopt;
}

RuleOutcome evaluate(const AccountabilityRule& rule, const RuleEvaluationContext& context) {
    using R = SuppressionReason;
    if (context.observationPaused)
        return RuleOutcome::suppressed(R::observationPaused);
    if (context.currentMode == CoachMode::doNotDisturb)
        return RuleOutcome::suppressed(R::doNotDisturbMode);
    if (!rule.enabled)
        return RuleOutcome::suppressed(R::ruleDisabled);
    if (rule.excludedModes.contains(context.currentMode))
        return RuleOutcome::suppressed(R::modeExcluded);
    if (rule.activeTimeWindow && !rule.activeTimeWindow->contains(context.now, systemZone()))
        return RuleOutcome::suppressed(R::outsideTimeWindow);
    const std::optional<double> duration = matchedDuration(rule, context);
    if (!duration)
        return RuleOutcome::suppressed(R::noMatch);
    // In doubles: rules the model wrote may carry minutes whose seconds overflow an int.
    if (*duration < double(rule.trigger.thresholdMinutes) * 60.0)
        return RuleOutcome::suppressed(R::belowThreshold);
    if (const auto last = context.lastFiredAt.constFind(rule.id); last != context.lastFiredAt.constEnd()) {
        const double since = double(last->msecsTo(context.now)) / 1000.0;
        if (since < double(rule.cooldownMinutes) * 60.0)
            return RuleOutcome::suppressed(R::withinCooldown);
    }
    if (context.currentSession &&
        context.firedSessionKeys.contains(sessionKey(rule.id, context.currentSession->id)))
        return RuleOutcome::suppressed(R::alreadyFiredThisSession);
    return RuleOutcome::fire(*duration);
}

QList<RuleDecision> evaluate(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context) {
    QList<RuleDecision> decisions;
    decisions.reserve(rules.size());
    for (const AccountabilityRule& rule : rules)
        decisions << RuleDecision{rule, evaluate(rule, context)};
    return decisions;
}

std::optional<Firing> firstFire(const QList<AccountabilityRule>& rules,
                                const RuleEvaluationContext& context) {
    for (const AccountabilityRule& rule : rules) {
        if (const auto seconds = evaluate(rule, context).durationSeconds())
            return Firing{rule, *seconds};
    }
    return std::nullopt;
}

QString sessionKey(const QUuid& ruleID, const QUuid& sessionID) {
    return uuidText(ruleID) + QLatin1Char(':') + uuidText(sessionID);
}

} // namespace wobblefen::RuleEngine
