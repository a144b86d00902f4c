#include "records/VovDataSource.h"

namespace wobblefen {

VovDataSource VovDataSource::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("VovDataSource"));
    return {r.uuid(QStringLiteral("id")), r.string(QStringLiteral("name")),
            r.string(QStringLiteral("rootPath")), r.boolean(QStringLiteral("enabled"))};
}

QJsonValue VovDataSource::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("rootPath"), rootPath);
    JsonWrite::put(o, QStringLiteral("enabled"), enabled);
    return o;
}

} // namespace wobblefen
