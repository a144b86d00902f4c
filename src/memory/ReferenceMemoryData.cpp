#include "memory/ReferenceMemoryData.h"

#include "core/Json.h"

namespace wobblefen {

ReferenceMemoryData ReferenceMemoryData::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ReferenceMemoryData"));
    ReferenceMemoryData data;
    data.version = r.integer64(QStringLiteral("version"));
    data.items = r.list<ReferenceItem>(QStringLiteral("items"), ReferenceItem::fromJson);
    data.sections = r.list<ReferenceSectionMeta>(QStringLiteral("sections"), ReferenceSectionMeta::fromJson);
    return data;
}

QJsonValue ReferenceMemoryData::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("version"), version);
    JsonWrite::put(o, QStringLiteral("items"),
                   JsonWrite::array(items, [](const ReferenceItem& item) { return item.toJson(); }));
    JsonWrite::put(o, QStringLiteral("sections"),
                   JsonWrite::array(sections, [](const ReferenceSectionMeta& s) { return s.toJson(); }));
    return o;
}

} // namespace wobblefen
