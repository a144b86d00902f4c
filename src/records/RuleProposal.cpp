#include "records/RuleProposal.h"

#include "core/Uuid.h"
#include "records/ActionAutonomy.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>
#include <type_traits>

namespace wobblefen {

namespace {

// The rule keeps minutes as int; a larger number saturates instead of wrapping.
int saturatedMinutes(qint64 minutes) {
    return int(std::clamp<qint64>(minutes, INT_MIN, INT_MAX));
}

using Payload = decltype(RuleProposal::payload);

// The payload keys, in the order of the variant's alternatives after "none".
const QString kPayloadKeys[] = {QStringLiteral("event"), QStringLiteral("reminder"),
                                QStringLiteral("settingsChange"), QStringLiteral("forget")};

template <typename T>
void readPayload(const JsonReader& r, size_t index, RuleProposal::Kind kind, RuleProposal::Kind payloadKind,
                 Payload& payload) {
    const QString& key = kPayloadKeys[index];
    if (!r.has(key))
        return;
    T value = T::fromJson(r.object().value(key));
    // Only one payload is kept: the one the kind calls for, else the first present.
    if (std::holds_alternative<std::monostate>(payload) || kind == payloadKind)
        payload = std::move(value);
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

bool RuleProposal::hasPayloadOfKind() const {
    switch (kind) {
    case Kind::rule:
        return std::holds_alternative<std::monostate>(payload);
    case Kind::calendarEvent:
        return event() != nullptr;
    case Kind::reminder:
        return reminder() != nullptr;
    case Kind::settingsChange:
        return settingsChange() != nullptr;
    case Kind::forgetMemory:
        return forget() != nullptr;
    }
    return false;
}

QString RuleProposal::payloadName(Kind kind) {
    switch (kind) {
    case Kind::rule:
        return QString();
    case Kind::calendarEvent:
        return QStringLiteral("event");
    case Kind::reminder:
        return QStringLiteral("reminder");
    case Kind::settingsChange:
        return QStringLiteral("settings");
    case Kind::forgetMemory:
        return QStringLiteral("forget");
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
    readPayload<ProposedCalendarEvent>(r, 0, p.kind, Kind::calendarEvent, p.payload);
    readPayload<ProposedReminder>(r, 1, p.kind, Kind::reminder, p.payload);
    readPayload<ProposedSettingsChange>(r, 2, p.kind, Kind::settingsChange, p.payload);
    readPayload<ProposedForget>(r, 3, p.kind, Kind::forgetMemory, p.payload);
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
    std::visit(
        [&](const auto& change) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(change)>, std::monostate>)
                o.insert(kPayloadKeys[payload.index() - 1], change.toJson());
        },
        payload);
    return o;
}

} // namespace wobblefen
