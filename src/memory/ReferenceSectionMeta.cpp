#include "memory/ReferenceSectionMeta.h"

#include "core/Json.h"

namespace wobblefen {

ReferenceSectionMeta ReferenceSectionMeta::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ReferenceSectionMeta"));
    ReferenceSectionMeta meta;
    meta.path = r.string(QStringLiteral("path"));
    meta.title = r.string(QStringLiteral("title"));
    meta.summary = r.string(QStringLiteral("summary"));
    meta.isCustom = r.boolean(QStringLiteral("isCustom"));
    meta.confirmed = r.boolean(QStringLiteral("confirmed"));
    return meta;
}

QJsonValue ReferenceSectionMeta::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("path"), path);
    JsonWrite::put(o, QStringLiteral("title"), title);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("isCustom"), isCustom);
    JsonWrite::put(o, QStringLiteral("confirmed"), confirmed);
    return o;
}

} // namespace wobblefen
