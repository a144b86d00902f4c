#include "actions/ActionPayload.h"

#include "actions/ActionBuilder.h"

#include "core/Error.h"
#include "core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace wobblefen {

namespace {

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

} // namespace

ActionPayload::RulePayload ActionPayload::RulePayload::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("rule"));
    RulePayload rule;
    rule.name = r.string(QStringLiteral("name"));
    rule.applicationMatch = optStringList(r, QStringLiteral("applicationMatch"));
    rule.bundleIDMatch = optStringList(r, QStringLiteral("bundleIDMatch"));
    rule.domainMatch = optStringList(r, QStringLiteral("domainMatch"));
    rule.thresholdMinutes = r.integer64(QStringLiteral("thresholdMinutes"));
    rule.excludedModes = optStringList(r, QStringLiteral("excludedModes"));
    rule.cooldownMinutes = optInteger64(r, QStringLiteral("cooldownMinutes"));
    rule.responseStyle = r.optString(QStringLiteral("responseStyle"));
    return rule;
}

ActionPayload ActionPayload::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("action"));
    ActionPayload p;
    p.type = r.string(QStringLiteral("type"));
    p.proposalId = r.optString(QStringLiteral("proposalId"));
    if (r.has(QStringLiteral("rule")))
        p.rule = RulePayload::fromJson(r.object().value(QStringLiteral("rule")));
    p.mode = r.optString(QStringLiteral("mode"));
    p.minutes = optInteger64(r, QStringLiteral("minutes"));
    p.title = r.optString(QStringLiteral("title"));
    p.start = r.optString(QStringLiteral("start"));
    p.end = r.optString(QStringLiteral("end"));
    p.due = r.optString(QStringLiteral("due"));
    p.notes = r.optString(QStringLiteral("notes"));
    p.calendarName = r.optString(QStringLiteral("calendarName"));
    p.key = r.optString(QStringLiteral("key"));
    p.value = r.optJsonValue(QStringLiteral("value"));
    p.persona = r.optString(QStringLiteral("persona"));
    p.mascot = r.optString(QStringLiteral("mascot"));
    p.colorScheme = r.optString(QStringLiteral("colorScheme"));
    p.target = r.optString(QStringLiteral("target"));
    p.id = r.optString(QStringLiteral("id"));
    p.path = r.optString(QStringLiteral("path"));
    p.query = r.optString(QStringLiteral("query"));
    p.from = r.optString(QStringLiteral("from"));
    p.to = r.optString(QStringLiteral("to"));
    p.tags = optStringList(r, QStringLiteral("tags"));
    return p;
}

std::optional<QList<ActionPayload>> ActionPayload::decodeBlock(const QByteArray& body) {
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
        QList<ActionPayload> payloads;
        payloads.reserve(items.size());
        for (const QJsonValue& item : items)
            payloads << fromJson(item);
        return payloads;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

QList<RurezAction> ActionPayload::toActions(const Clock& clock) const {
    return ActionBuilder::build(ActionBuilder::fromPayload(*this), clock);
}

} // namespace wobblefen
