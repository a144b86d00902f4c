#include "records/LibrarianModelConfig.h"

namespace wobblefen {

LibrarianModelConfig LibrarianModelConfig::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("LibrarianModelConfig"));
    return {r.string(QStringLiteral("baseURL")), r.string(QStringLiteral("modelID")),
            r.number(QStringLiteral("temperature")), r.integer(QStringLiteral("maxOutputTokens"))};
}

QJsonValue LibrarianModelConfig::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("baseURL"), baseURL);
    JsonWrite::put(o, QStringLiteral("modelID"), modelID);
    JsonWrite::put(o, QStringLiteral("temperature"), temperature);
    JsonWrite::put(o, QStringLiteral("maxOutputTokens"), maxOutputTokens);
    return o;
}

} // namespace wobblefen
