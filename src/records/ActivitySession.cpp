#include "records/ActivitySession.h"

namespace wobblefen {

ActivitySession ActivitySession::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ActivitySession"));
    ActivitySession session;
    session.id = r.uuid(QStringLiteral("id"));
    session.applicationName = r.string(QStringLiteral("applicationName"));
    session.bundleIdentifier = r.string(QStringLiteral("bundleIdentifier"));
    session.windowTitle = r.optString(QStringLiteral("windowTitle"));
    session.startedAt = r.date(QStringLiteral("startedAt"));
    session.endedAt = r.optDate(QStringLiteral("endedAt"));
    session.durationSeconds = r.number(QStringLiteral("durationSeconds"));
    session.isActive = r.boolean(QStringLiteral("isActive"));
    return session;
}

QJsonValue ActivitySession::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("applicationName"), applicationName);
    JsonWrite::put(o, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    JsonWrite::put(o, QStringLiteral("windowTitle"), windowTitle);
    JsonWrite::put(o, QStringLiteral("startedAt"), startedAt);
    JsonWrite::put(o, QStringLiteral("endedAt"), endedAt);
    JsonWrite::put(o, QStringLiteral("durationSeconds"), durationSeconds);
    JsonWrite::put(o, QStringLiteral("isActive"), isActive);
    return o;
}

} // namespace wobblefen
