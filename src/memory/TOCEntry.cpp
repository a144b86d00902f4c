#include "memory/TOCEntry.h"

#include "core/Json.h"

namespace wobblefen {

TOCEntry TOCEntry::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("TOCEntry"));
    TOCEntry entry;
    entry.path = r.string(QStringLiteral("path"));
    entry.title = r.string(QStringLiteral("title"));
    entry.itemCount = r.integer(QStringLiteral("itemCount"));
    entry.summary = r.string(QStringLiteral("summary"));
    entry.lastUpdatedAt = r.optDate(QStringLiteral("lastUpdatedAt"));
    return entry;
}

QJsonValue TOCEntry::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("path"), path);
    JsonWrite::put(o, QStringLiteral("title"), title);
    JsonWrite::put(o, QStringLiteral("itemCount"), itemCount);
    JsonWrite::put(o, QStringLiteral("summary"), summary);
    JsonWrite::put(o, QStringLiteral("lastUpdatedAt"), lastUpdatedAt);
    return o;
}

} // namespace wobblefen
