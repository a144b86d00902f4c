#pragma once

#include "records/AccountabilityRule.h"
#include "situation/RuleDecision.h"
#include "situation/RuleEvaluationContext.h"
#include "situation/RuleOutcome.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// Decides whether accountability rules fire. Pure: the caller passes the firing history in the
// context and records a firing itself. A time window's hour is read in the system time zone.
namespace RuleEngine {

// The first matching check decides: pause, do-not-disturb, disabled, excluded mode, time window,
// no match, below threshold, cooldown, already fired in this session; otherwise fire.
RuleOutcome evaluate(const AccountabilityRule& rule, const RuleEvaluationContext& context);
// One decision per rule, in the rules' order.
QList<RuleDecision> evaluate(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context);

struct Firing {
    AccountabilityRule rule;
    double durationSeconds = 0;
    bool operator==(const Firing&) const = default;
};
// The first rule, in list order, that fires; nothing when none does.
std::optional<Firing> firstFire(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context);

// "<RULE-ID>:<SESSION-ID>", both upper-case: marks a rule as fired within one activity session.
QString sessionKey(const QUuid& ruleID, const QUuid& sessionID);

// The seconds that count towards the rule's threshold, or nothing when its trigger does not match:
// today's time in the category, or the whole open session of a matching application.
std::optional<double> matchedDuration(const AccountabilityRule& rule, const RuleEvaluationContext& context);

} // namespace RuleEngine

} // namespace wobblefen
