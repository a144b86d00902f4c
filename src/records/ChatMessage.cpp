#include "records/ChatMessage.h"

namespace wobblefen {

ChatMessage ChatMessage::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ChatMessage"));
    ChatMessage message;
    message.id = r.uuid(QStringLiteral("id"));
    message.role = r.enumValue<Role>(QStringLiteral("role"));
    message.text = r.string(QStringLiteral("text"));
    message.timestamp = r.date(QStringLiteral("timestamp"));
    message.hadImage = r.boolean(QStringLiteral("hadImage"));
    message.sessionID = r.optUuid(QStringLiteral("sessionID"));
    message.relatedInterventionID = r.optUuid(QStringLiteral("relatedInterventionID"));
    return message;
}

QJsonValue ChatMessage::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("role"), role);
    JsonWrite::put(o, QStringLiteral("text"), text);
    JsonWrite::put(o, QStringLiteral("timestamp"), timestamp);
    JsonWrite::put(o, QStringLiteral("hadImage"), hadImage);
    JsonWrite::put(o, QStringLiteral("sessionID"), sessionID);
    JsonWrite::put(o, QStringLiteral("relatedInterventionID"), relatedInterventionID);
    return o;
}

} // namespace wobblefen
