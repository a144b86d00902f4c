// Codecs of the four proposal payloads.
#include "records/ProposedCalendarEvent.h"
#include "records/ProposedForget.h"
#include "records/ProposedReminder.h"
#include "records/ProposedSettingsChange.h"
#include "records/UuidList.h"

#include "core/Json.h"

namespace wobblefen {

ProposedCalendarEvent ProposedCalendarEvent::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ProposedCalendarEvent"));
    return {r.string(QStringLiteral("title")), r.date(QStringLiteral("start")),
            r.optDate(QStringLiteral("end")), r.optString(QStringLiteral("notes")),
            r.optString(QStringLiteral("calendarName"))};
}

QJsonValue ProposedCalendarEvent::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("title"), title);
    JsonWrite::put(o, QStringLiteral("start"), start);
    JsonWrite::put(o, QStringLiteral("end"), end);
    JsonWrite::put(o, QStringLiteral("notes"), notes);
    JsonWrite::put(o, QStringLiteral("calendarName"), calendarName);
    return o;
}

ProposedReminder ProposedReminder::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ProposedReminder"));
    return {r.string(QStringLiteral("title")), r.optDate(QStringLiteral("due")),
            r.optString(QStringLiteral("notes"))};
}

QJsonValue ProposedReminder::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("title"), title);
    JsonWrite::put(o, QStringLiteral("due"), due);
    JsonWrite::put(o, QStringLiteral("notes"), notes);
    return o;
}

ProposedSettingsChange ProposedSettingsChange::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ProposedSettingsChange"));
    return {r.string(QStringLiteral("key")), r.jsonValue(QStringLiteral("value"))};
}

QJsonValue ProposedSettingsChange::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("key"), key);
    JsonWrite::put(o, QStringLiteral("value"), value);
    return o;
}

QList<ProposedForget::Target> ProposedForget::allTargets() {
    return allEnumValues<Target>();
}

ProposedForget ProposedForget::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ProposedForget"));
    ProposedForget forget;
    forget.target = r.enumValue<Target>(QStringLiteral("target"));
    forget.id = r.optString(QStringLiteral("id"));
    forget.path = r.optString(QStringLiteral("path"));
    forget.query = r.optString(QStringLiteral("query"));
    forget.from = r.optString(QStringLiteral("from"));
    forget.to = r.optString(QStringLiteral("to"));
    if (r.has(QStringLiteral("tags")))
        forget.tags = r.stringList(QStringLiteral("tags"));
    forget.summary = r.string(QStringLiteral("summary"));
    if (r.has(QStringLiteral("matchedIDs")))
        forget.matchedIDs = readUuidList(r, QStringLiteral("matchedIDs"));
    return forget;
}

QJsonValue ProposedForget::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("target"), target);
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("path"), path);
    JsonWrite::put(o, QStringLiteral("query"), query);
    JsonWrite::put(o, QStringLiteral("from"), from);
    JsonWrite::put(o, QStringLiteral("to"), to);
    JsonWrite::put(o, QStringLiteral("tags"), tags);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    if (matchedIDs)
        o.insert(QStringLiteral("matchedIDs"), uuidArray(*matchedIDs));
    return o;
}

} // namespace wobblefen
