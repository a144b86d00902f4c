#include "memory/ReferenceItem.h"

#include "core/Json.h"

namespace wobblefen {

ReferenceItem ReferenceItem::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("ReferenceItem"));
    ReferenceItem item;
    item.id = r.uuid(QStringLiteral("id"));
    item.path = r.string(QStringLiteral("path"));
    item.title = r.string(QStringLiteral("title"));
    item.summary = r.string(QStringLiteral("summary"));
    const QJsonObject details = r.objectValue(QStringLiteral("details"));
    for (auto it = details.begin(); it != details.end(); ++it)
        item.details.emplace(it.key(), JSONValue::fromJson(it.value()));
    item.source = r.string(QStringLiteral("source"));
    item.createdAt = r.date(QStringLiteral("createdAt"));
    item.updatedAt = r.date(QStringLiteral("updatedAt"));
    return item;
}

QJsonValue ReferenceItem::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("path"), path);
    JsonWrite::put(o, QStringLiteral("title"), title);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("details"), JSONValue(details));
    JsonWrite::put(o, QStringLiteral("source"), source);
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    JsonWrite::put(o, QStringLiteral("updatedAt"), updatedAt);
    return o;
}

} // namespace wobblefen
