#include "records/AccountabilityRule.h"

#include "core/Uuid.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

AccountabilityRule AccountabilityRule::youtubeTemplate(const QDateTime& now) {
    RuleTrigger trigger;
    trigger.kind = RuleTrigger::Kind::application;
    trigger.applicationNames = {u"YouTube"_s};
    // The ids browsers report on this platform; Firefox stands in for the system's own browser.
    trigger.bundleIdentifiers = {u"firefox"_s, u"google-chrome"_s};
    trigger.domains = {u"youtube.com"_s};
    trigger.thresholdMinutes = 90;

    AccountabilityRule rule;
    rule.id = newUuid();
    rule.name = u"Extended YouTube check-in (template)"_s;
    rule.enabled = false;
    rule.trigger = trigger;
    rule.excludedModes = {CoachMode::relaxing, CoachMode::exercising};
    rule.cooldownMinutes = 120;
    rule.responseStyle = InterventionStyle::gentle;
    rule.createdAt = now;
    rule.updatedAt = now;
    return rule;
}

namespace {

std::set<CoachMode> readModes(const JsonReader& r, const QString& key) {
    std::set<CoachMode> modes;
    for (const QJsonValue& item : r.array(key)) {
        const auto mode = item.isString() ? enumFromName<CoachMode>(item.toString()) : std::nullopt;
        if (!mode)
            r.fail(key, u"expected an array of known modes"_s);
        modes.insert(*mode);
    }
    return modes;
}

} // namespace

AccountabilityRule AccountabilityRule::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"AccountabilityRule"_s);
    AccountabilityRule rule;
    rule.id = r.uuid(u"id"_s);
    rule.name = r.string(u"name"_s);
    rule.enabled = r.boolean(u"enabled"_s);
    rule.trigger = RuleTrigger::fromJson(r.objectValue(u"trigger"_s));
    rule.excludedModes = readModes(r, u"excludedModes"_s);
    if (r.has(u"activeTimeWindow"_s))
        rule.activeTimeWindow = TimeWindow::fromJson(r.object().value(u"activeTimeWindow"_s));
    rule.cooldownMinutes = r.integer(u"cooldownMinutes"_s);
    rule.responseStyle = r.enumValue<InterventionStyle>(u"responseStyle"_s);
    rule.createdAt = r.date(u"createdAt"_s);
    rule.updatedAt = r.date(u"updatedAt"_s);
    return rule;
}

QJsonValue AccountabilityRule::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"id"_s, id);
    JsonWrite::put(o, u"name"_s, name);
    JsonWrite::put(o, u"enabled"_s, enabled);
    JsonWrite::put(o, u"trigger"_s, trigger.toJson());
    QJsonArray modes;
    for (CoachMode mode : excludedModes)
        modes.append(enumName(mode));
    JsonWrite::put(o, u"excludedModes"_s, modes);
    if (activeTimeWindow)
        JsonWrite::put(o, u"activeTimeWindow"_s, activeTimeWindow->toJson());
    JsonWrite::put(o, u"cooldownMinutes"_s, cooldownMinutes);
    JsonWrite::put(o, u"responseStyle"_s, responseStyle);
    JsonWrite::put(o, u"createdAt"_s, createdAt);
    JsonWrite::put(o, u"updatedAt"_s, updatedAt);
    return o;
}

} // namespace wobblefen
