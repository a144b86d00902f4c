#include "memory/MemoryStoreData.h"

#include "core/Json.h"

namespace wobblefen {

MemoryStoreData MemoryStoreData::fromJson(const QJsonValue& value, const QDateTime& now) {
    const JsonReader r(value, QStringLiteral("MemoryStoreData"));
    MemoryStoreData data;
    data.version = r.integer64(QStringLiteral("version"), kCurrentVersion);
    data.notes = r.list<MemoryNote>(
        QStringLiteral("notes"), [&](const QJsonValue& note) { return MemoryNote::fromJson(note, now); }, {});
    data.patterns =
        r.list<PatternNote>(QStringLiteral("patterns"),
                            [](const QJsonValue& pattern) { return PatternNote::fromJson(pattern); }, {});
    data.lastCleanupAt = r.optDate(QStringLiteral("lastCleanupAt"));
    if (r.has(QStringLiteral("lastCleanupTokenCount")))
        data.lastCleanupTokenCount = r.integer64(QStringLiteral("lastCleanupTokenCount"));
    data.updatedAt = r.optDate(QStringLiteral("updatedAt"));
    return data;
}

QJsonValue MemoryStoreData::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("version"), version);
    JsonWrite::put(o, QStringLiteral("notes"),
                   JsonWrite::array(notes, [](const MemoryNote& n) { return n.toJson(); }));
    JsonWrite::put(o, QStringLiteral("patterns"),
                   JsonWrite::array(patterns, [](const PatternNote& p) { return p.toJson(); }));
    JsonWrite::put(o, QStringLiteral("lastCleanupAt"), lastCleanupAt);
    JsonWrite::put(o, QStringLiteral("lastCleanupTokenCount"), lastCleanupTokenCount);
    JsonWrite::put(o, QStringLiteral("updatedAt"), updatedAt);
    return o;
}

} // namespace wobblefen
