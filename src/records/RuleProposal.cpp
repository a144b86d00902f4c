#include "records/RuleProposal.h"

#include "core/Uuid.h"
#include "records/ActionAutonomy.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>

namespace wobblefen {

namespace {

// The rule keeps minutes as int; a larger number saturates instead of wrapping.
int saturatedMinutes(qint64 minutes) {
    return int(std::clamp<qint64>(minutes, INT_MIN, INT_MAX));
}

template <typename T> std::optional<T> optPayload(const JsonReader& r, const QString& key) {
    if (!r.has(key))
        return std::nullopt;
    return T::fromJson(r.object().value(key));
}

template <typename T> void putPayload(QJsonObject& o, const QString& key, const std::optional<T>& payload) {
    if (payload)
        o.insert(key, payload->toJson());
}

} // namespace

QString RuleProposal::actionClass(Kind kind) {
    switch (kind) {
    case Kind::rule:
        return QStringLiteral("rule");
    case Kind::calendarEvent:
        return ActionAutonomy::kCalendarWrite;
    case Kind::reminder:
        return ActionAutonomy::kReminderWrite;
    case Kind::settingsChange:
        return ActionAutonomy::kSettingsChange;
    case Kind::forgetMemory:
        return ActionAutonomy::kMemoryForget;
    }
    return QString();
}

AccountabilityRule RuleProposal::makeRule(const QDateTime& now) const {
    AccountabilityRule rule;
    rule.id = newUuid();
    rule.name = name;
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.applicationNames = applicationMatch;
    rule.trigger.bundleIdentifiers = bundleIDMatch;
    rule.trigger.domains = domainMatch;
    rule.trigger.category = std::nullopt;
    rule.trigger.thresholdMinutes = saturatedMinutes(thresholdMinutes);
    rule.excludedModes = excludedModes;
    rule.activeTimeWindow = std::nullopt;
    rule.cooldownMinutes = saturatedMinutes(cooldownMinutes);
    rule.responseStyle = responseStyle;
    rule.createdAt = now;
    rule.updatedAt = now;
    return rule;
}

RuleProposal RuleProposal::fromJson(const QJsonValue& value, const QDateTime& now) {
    const JsonReader r(value, QStringLiteral("RuleProposal"));
    RuleProposal p;
    p.id = r.uuid(QStringLiteral("id"));
    p.proposalId = r.string(QStringLiteral("proposalId"));
    p.kind = r.enumValue(QStringLiteral("kind"), p.kind);
    p.name = r.string(QStringLiteral("name"));
    p.applicationMatch = r.stringList(QStringLiteral("applicationMatch"), {});
    p.bundleIDMatch = r.stringList(QStringLiteral("bundleIDMatch"), {});
    p.domainMatch = r.stringList(QStringLiteral("domainMatch"), {});
    p.thresholdMinutes = r.integer64(QStringLiteral("thresholdMinutes"), p.thresholdMinutes);
    if (const auto modes = r.optArray(QStringLiteral("excludedModes"))) {
        for (const QJsonValue& item : *modes) {
            const auto mode = item.isString() ? enumFromName<CoachMode>(item.toString()) : std::nullopt;
            if (!mode)
                r.fail(QStringLiteral("excludedModes"), QStringLiteral("expected an array of modes"));
            p.excludedModes.insert(*mode);
        }
    }
    p.cooldownMinutes = r.integer64(QStringLiteral("cooldownMinutes"), p.cooldownMinutes);
    p.responseStyle = r.enumValue(QStringLiteral("responseStyle"), p.responseStyle);
    p.status = r.enumValue(QStringLiteral("status"), p.status);
    p.createdAt = r.date(QStringLiteral("createdAt"), now);
    p.event = optPayload<ProposedCalendarEvent>(r, QStringLiteral("event"));
    p.reminder = optPayload<ProposedReminder>(r, QStringLiteral("reminder"));
    p.settingsChange = optPayload<ProposedSettingsChange>(r, QStringLiteral("settingsChange"));
    p.forget = optPayload<ProposedForget>(r, QStringLiteral("forget"));
    return p;
}

RuleProposal RuleProposal::fromJson(const QJsonValue& value) {
    return fromJson(value, QDateTime::currentDateTimeUtc());
}

QJsonValue RuleProposal::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("proposalId"), proposalId);
    JsonWrite::put(o, QStringLiteral("kind"), kind);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("applicationMatch"), applicationMatch);
    JsonWrite::put(o, QStringLiteral("bundleIDMatch"), bundleIDMatch);
    JsonWrite::put(o, QStringLiteral("domainMatch"), domainMatch);
    JsonWrite::put(o, QStringLiteral("thresholdMinutes"), thresholdMinutes);
    QJsonArray modes;
    for (const CoachMode mode : excludedModes)
        modes.append(enumName(mode));
    JsonWrite::put(o, QStringLiteral("excludedModes"), modes);
    JsonWrite::put(o, QStringLiteral("cooldownMinutes"), cooldownMinutes);
    JsonWrite::put(o, QStringLiteral("responseStyle"), responseStyle);
    JsonWrite::put(o, QStringLiteral("status"), status);
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    putPayload(o, QStringLiteral("event"), event);
    putPayload(o, QStringLiteral("reminder"), reminder);
    putPayload(o, QStringLiteral("settingsChange"), settingsChange);
    putPayload(o, QStringLiteral("forget"), forget);
    return o;
}

} // namespace wobblefen
