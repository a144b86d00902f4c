#include "records/MainModelConfig.h"

namespace wobblefen {

MainModelConfig MainModelConfig::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MainModelConfig"));
    return {r.string(QStringLiteral("provider")), r.string(QStringLiteral("baseURL")),
            r.string(QStringLiteral("modelID")), r.integer(QStringLiteral("maxOutputTokens"))};
}

QJsonValue MainModelConfig::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("provider"), provider);
    JsonWrite::put(o, QStringLiteral("baseURL"), baseURL);
    JsonWrite::put(o, QStringLiteral("modelID"), modelID);
    JsonWrite::put(o, QStringLiteral("maxOutputTokens"), maxOutputTokens);
    return o;
}

} // namespace wobblefen
