#include "actions/ActionRequest.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Rfc3339.h"
#include "core/Uuid.h"
#include "records/InterventionStyle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");
constexpr qint64 kMinMinutes = 1;
constexpr qint64 kMaxMinutes = 10080;

bool nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

std::optional<qint64> optInteger64(const JsonReader& reader, const QString& key) {
    if (!reader.has(key))
        return std::nullopt;
    return reader.integer64(key);
}

std::optional<QStringList> optStringList(const JsonReader& reader, const QString& key) {
    if (!reader.has(key))
        return std::nullopt;
    return reader.stringList(key);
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
    p.payload = ProposedSettingsChange{key, std::move(value)};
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

QList<RurezAction> buildProposal(const ActionRequest& r, const QString& proposalId, const Clock& clock) {
    if (r.type == u"propose_rule") {
        if (!r.rule)
            return {};
        const ActionRequest::Rule& rule = *r.rule;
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
        p.payload = ProposedCalendarEvent{*r.title, *start, Rfc3339::parse(r.end), r.notes, r.calendarName};
        return {RurezAction::proposal(std::move(p))};
    }
    if (r.type == u"propose_reminder") {
        if (!nonEmpty(r.title))
            return {};
        RuleProposal p = newProposal(proposalId, RuleProposal::Kind::reminder, *r.title, clock);
        p.payload = ProposedReminder{*r.title, Rfc3339::parse(r.due), r.notes};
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
        p.payload = ProposedForget{r.forget, *target, QString(), std::nullopt};
        return {RurezAction::proposal(std::move(p))};
    }
    return {};
}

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

ActionRequest ActionRequest::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"action"_s);
    ActionRequest a;
    a.type = r.string(u"type"_s);
    a.proposalId = r.optString(u"proposalId"_s);
    if (r.has(u"rule"_s)) {
        const JsonReader rule(r.object().value(u"rule"_s), u"rule"_s);
        a.rule = Rule{rule.string(u"name"_s),
                      optStringList(rule, u"applicationMatch"_s).value_or(QStringList()),
                      optStringList(rule, u"bundleIDMatch"_s).value_or(QStringList()),
                      optStringList(rule, u"domainMatch"_s).value_or(QStringList()),
                      rule.integer64(u"thresholdMinutes"_s),
                      optStringList(rule, u"excludedModes"_s).value_or(QStringList()),
                      optInteger64(rule, u"cooldownMinutes"_s).value_or(120),
                      rule.optString(u"responseStyle"_s)};
    }
    a.mode = r.optString(u"mode"_s);
    a.minutes = optInteger64(r, u"minutes"_s).value_or(60);
    a.title = r.optString(u"title"_s);
    a.start = r.optString(u"start"_s);
    a.end = r.optString(u"end"_s);
    a.due = r.optString(u"due"_s);
    a.notes = r.optString(u"notes"_s);
    a.calendarName = r.optString(u"calendarName"_s);
    a.key = r.optString(u"key"_s);
    a.value = r.optJsonValue(u"value"_s);
    a.nameShowsConvertedValue = false;
    a.persona = r.optString(u"persona"_s);
    a.mascot = r.optString(u"mascot"_s);
    a.colorScheme = r.optString(u"colorScheme"_s);
    a.target = r.optString(u"target"_s);
    a.forget.id = r.optString(u"id"_s);
    a.forget.path = r.optString(u"path"_s);
    a.forget.query = r.optString(u"query"_s);
    a.forget.from = r.optString(u"from"_s);
    a.forget.to = r.optString(u"to"_s);
    a.forget.tags = optStringList(r, u"tags"_s);
    return a;
}

std::optional<QList<ActionRequest>> ActionRequest::readBlock(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    try {
        QJsonArray items;
        if (document.isObject())
            items = JsonReader(document.object(), QStringLiteral("actions")).array(QStringLiteral("actions"));
        else if (document.isArray())
            items = document.array();
        else
            return std::nullopt;
        QList<ActionRequest> requests;
        requests.reserve(items.size());
        for (const QJsonValue& item : items)
            requests << fromJson(item);
        return requests;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::optional<ActionRequest> ActionRequest::fromToolArguments(const QString& name,
                                                              const JSONValue::Object& arguments) {
    if (arguments.empty())
        return std::nullopt;
    const Arguments a(arguments);
    ActionRequest r;
    r.type = name;
    r.proposalId = a.text("proposalId");
    // The rule's fields lie flat beside the proposal id; it needs a name and a threshold.
    const auto ruleName = a.text("name");
    const auto threshold = a.minutes("thresholdMinutes");
    if (ruleName && threshold) {
        r.rule = Rule{*ruleName,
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
    r.forget.id = a.text("id");
    r.forget.path = a.text("path");
    r.forget.query = a.text("query");
    r.forget.from = a.text("from");
    r.forget.to = a.text("to");
    r.forget.tags = a.texts("tags");
    return r;
}

QList<RurezAction> ActionRequest::actions(const Clock& clock) const {
    const ActionRequest& r = *this;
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

} // namespace wobblefen
