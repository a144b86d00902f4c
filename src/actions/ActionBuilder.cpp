#include "actions/ActionBuilder.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Rfc3339.h"
#include "core/Uuid.h"
#include "records/InterventionStyle.h"

namespace wobblefen::ActionBuilder {

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");
constexpr qint64 kMinMinutes = 1;
constexpr qint64 kMaxMinutes = 10080;

bool nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

RuleProposal newProposal(const QString& proposalId, RuleProposal::Kind kind, const QString& name,
                         const Clock& clock) {
    RuleProposal p;
    p.id = newUuid();
    p.proposalId = proposalId;
    p.kind = kind;
    p.name = name;
    p.thresholdMinutes = 0;
    p.cooldownMinutes = 120;
    p.responseStyle = InterventionStyle::gentle;
    p.status = RuleProposal::Status::pending;
    p.createdAt = clock.now();
    return p;
}

RuleProposal settingsChange(const QString& proposalId, const QString& name, const QString& key,
                            JSONValue value, const Clock& clock) {
    RuleProposal p = newProposal(proposalId, RuleProposal::Kind::settingsChange, name, clock);
    p.settingsChange = ProposedSettingsChange{key, std::move(value)};
    return p;
}

// A string that holds a JSON text stands for the value it spells ("true", "30", "[1,2]").
JSONValue converted(const JSONValue& value) {
    if (!value.isString())
        return value;
    try {
        return JSONValue::parse(value.toString().toUtf8());
    } catch (const DecodeError&) {
        return value;
    }
}

QList<RurezAction> buildProposal(const Request& r, const QString& proposalId, const Clock& clock) {
    if (r.type == u"propose_rule") {
        if (!r.rule)
            return {};
        const Request::Rule& rule = *r.rule;
        RuleProposal p = newProposal(proposalId, RuleProposal::Kind::rule, rule.name, clock);
        p.applicationMatch = rule.applicationMatch;
        p.bundleIDMatch = rule.bundleIDMatch;
        p.domainMatch = rule.domainMatch;
        p.thresholdMinutes = rule.thresholdMinutes;
        for (const QString& name : rule.excludedModes) {
            if (const auto mode = enumFromName<CoachMode>(name))
                p.excludedModes.insert(*mode);
        }
        p.cooldownMinutes = rule.cooldownMinutes;
        if (rule.responseStyle)
            p.responseStyle =
                enumFromName<InterventionStyle>(*rule.responseStyle).value_or(InterventionStyle::gentle);
        return {RurezAction::proposal(std::move(p))};
    }
    if (r.type == u"propose_calendar_event") {
        const auto start = Rfc3339::parse(r.start);
        if (!nonEmpty(r.title) || !start)
            return {};
        RuleProposal p = newProposal(proposalId, RuleProposal::Kind::calendarEvent, *r.title, clock);
        p.event = ProposedCalendarEvent{*r.title, *start, Rfc3339::parse(r.end), r.notes, r.calendarName};
        return {RurezAction::proposal(std::move(p))};
    }
    if (r.type == u"propose_reminder") {
        if (!nonEmpty(r.title))
            return {};
        RuleProposal p = newProposal(proposalId, RuleProposal::Kind::reminder, *r.title, clock);
        p.reminder = ProposedReminder{*r.title, Rfc3339::parse(r.due), r.notes};
        return {RurezAction::proposal(std::move(p))};
    }
    if (r.type == u"update_settings") {
        if (!nonEmpty(r.key) || !r.value)
            return {};
        const JSONValue value = converted(*r.value);
        const QString shown = (r.nameShowsConvertedValue ? value : *r.value).displayString();
        return {
            RurezAction::proposal(settingsChange(proposalId, *r.key + kArrow + shown, *r.key, value, clock))};
    }
    if (r.type == u"set_persona") {
        if (!nonEmpty(r.persona))
            return {};
        return {RurezAction::proposal(
            settingsChange(proposalId, QStringLiteral("persona") + kArrow + *r.persona,
                           QStringLiteral("companionPersona"), JSONValue(*r.persona), clock))};
    }
    if (r.type == u"set_mascot") {
        // Mascot and scheme ids stay plain texts here; the write gate validates them.
        if (!nonEmpty(r.mascot))
            return {};
        QList<RurezAction> actions{
            RurezAction::proposal(settingsChange(proposalId, QStringLiteral("form") + kArrow + *r.mascot,
                                                 QStringLiteral("mascot"), JSONValue(*r.mascot), clock))};
        if (nonEmpty(r.colorScheme)) {
            actions << RurezAction::proposal(
                settingsChange(proposalId + QStringLiteral("-scheme"),
                               QStringLiteral("color scheme") + kArrow + *r.colorScheme,
                               QStringLiteral("mascotColorScheme"), JSONValue(*r.colorScheme), clock));
        }
        return actions;
    }
    if (r.type == u"forget_memory") {
        const auto target = r.target ? enumFromName<ProposedForget::Target>(*r.target) : std::nullopt;
        if (!target)
            return {};
        RuleProposal p = newProposal(proposalId, RuleProposal::Kind::forgetMemory,
                                     QStringLiteral("forget ") + *r.target, clock);
        p.forget = ProposedForget{*target, r.id, r.path, r.query, r.from, r.to, r.tags, QString()};
        return {RurezAction::proposal(std::move(p))};
    }
    return {};
}

} // namespace

QList<RurezAction> build(const Request& r, const Clock& clock) {
    if (r.type == u"set_temporary_mode") {
        const auto mode = r.mode ? enumFromName<CoachMode>(*r.mode) : std::nullopt;
        if (!mode)
            return {};
        return {RurezAction::setTemporaryMode(*mode, r.minutes)};
    }
    // There is no default proposal id: the id is what keeps a retried turn from doubling a change.
    if (!nonEmpty(r.proposalId))
        return {};
    return buildProposal(r, *r.proposalId, clock);
}

Request fromPayload(const ActionPayload& payload) {
    Request r;
    r.type = payload.type;
    r.proposalId = payload.proposalId;
    if (payload.rule) {
        const ActionPayload::RulePayload& rule = *payload.rule;
        r.rule = Request::Rule{rule.name,
                               rule.applicationMatch.value_or(QStringList()),
                               rule.bundleIDMatch.value_or(QStringList()),
                               rule.domainMatch.value_or(QStringList()),
                               rule.thresholdMinutes,
                               rule.excludedModes.value_or(QStringList()),
                               rule.cooldownMinutes.value_or(120),
                               rule.responseStyle};
    }
    r.mode = payload.mode;
    r.minutes = payload.minutes.value_or(60);
    r.title = payload.title;
    r.start = payload.start;
    r.end = payload.end;
    r.due = payload.due;
    r.notes = payload.notes;
    r.calendarName = payload.calendarName;
    r.key = payload.key;
    r.value = payload.value;
    r.nameShowsConvertedValue = false;
    r.persona = payload.persona;
    r.mascot = payload.mascot;
    r.colorScheme = payload.colorScheme;
    r.target = payload.target;
    r.id = payload.id;
    r.path = payload.path;
    r.query = payload.query;
    r.from = payload.from;
    r.to = payload.to;
    r.tags = payload.tags;
    return r;
}

namespace {

// Native arguments are read leniently: a value of the wrong type counts as absent.
class Arguments {
public:
    explicit Arguments(const JSONValue::Object& members) : m_members(members) {}

    // A non-empty JSON string, else absent.
    std::optional<QString> text(const char* key) const {
        const JSONValue* v = find(key);
        if (!v || !v->isString() || v->toString().isEmpty())
            return std::nullopt;
        return v->toString();
    }
    // An array, its non-string elements skipped; anything else is absent.
    std::optional<QStringList> texts(const char* key) const {
        const JSONValue* v = find(key);
        if (!v || !v->isArray())
            return std::nullopt;
        QStringList items;
        for (const JSONValue& item : v->toArray()) {
            if (item.isString())
                items << item.toString();
        }
        return items;
    }
    // A JSON number clamped into the minutes the app accepts, else absent.
    std::optional<qint64> minutes(const char* key) const {
        const JSONValue* v = find(key);
        if (!v || !v->isNumber())
            return std::nullopt;
        return JSONValue::clampedInt(v->toNumber(), kMinMinutes, kMaxMinutes);
    }
    // Any JSON value, null included; absent only when the key is missing.
    std::optional<JSONValue> value(const char* key) const {
        const JSONValue* v = find(key);
        return v ? std::optional<JSONValue>(*v) : std::nullopt;
    }

private:
    const JSONValue* find(const char* key) const {
        const auto it = m_members.find(QString::fromLatin1(key));
        return it == m_members.end() ? nullptr : &it->second;
    }

    const JSONValue::Object& m_members;
};

} // namespace

std::optional<Request> fromToolArguments(const QString& name, const JSONValue::Object& arguments) {
    if (arguments.empty())
        return std::nullopt;
    const Arguments a(arguments);
    Request r;
    r.type = name;
    r.proposalId = a.text("proposalId");
    // The rule's fields lie flat beside the proposal id; it needs a name and a threshold.
    const auto ruleName = a.text("name");
    const auto threshold = a.minutes("thresholdMinutes");
    if (ruleName && threshold) {
        r.rule = Request::Rule{*ruleName,
                               a.texts("applicationMatch").value_or(QStringList()),
                               a.texts("bundleIDMatch").value_or(QStringList()),
                               a.texts("domainMatch").value_or(QStringList()),
                               *threshold,
                               a.texts("excludedModes").value_or(QStringList()),
                               a.minutes("cooldownMinutes").value_or(120),
                               a.text("responseStyle")};
    }
    r.mode = a.text("mode");
    r.minutes = a.minutes("minutes").value_or(60);
    r.title = a.text("title");
    r.start = a.text("start");
    r.end = a.text("end");
    r.due = a.text("due");
    r.notes = a.text("notes");
    r.calendarName = a.text("calendarName");
    r.key = a.text("key");
    r.value = a.value("value");
    r.nameShowsConvertedValue = true;
    r.persona = a.text("persona");
    r.mascot = a.text("mascot");
    r.colorScheme = a.text("colorScheme");
    r.target = a.text("target");
    r.id = a.text("id");
    r.path = a.text("path");
    r.query = a.text("query");
    r.from = a.text("from");
    r.to = a.text("to");
    r.tags = a.texts("tags");
    return r;
}

} // namespace wobblefen::ActionBuilder
