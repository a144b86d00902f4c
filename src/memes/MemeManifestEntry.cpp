#include "memes/MemeManifestEntry.h"

#include "core/Json.h"
#include "memes/MemeMascotSlot.h"

#include <QJsonArray>
#include <QJsonObject>

namespace wobblefen {

MemeManifestEntry MemeManifestEntry::withoutMascotSlots() const {
    MemeManifestEntry copy = *this;
    copy.emotions.removeIf([](const QString& tag) { return enumFromName<MemeMascotSlot>(tag).has_value(); });
    return copy;
}

MemeManifestEntry MemeManifestEntry::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeManifestEntry"));
    MemeManifestEntry entry;
    entry.file = r.string(QStringLiteral("file"));
    entry.emotions = r.stringList(QStringLiteral("emotions"));
    entry.weight = r.optNumber(QStringLiteral("weight"));
    entry.name = r.optString(QStringLiteral("name"));
    return entry;
}

QJsonValue MemeManifestEntry::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("file"), file);
    JsonWrite::put(o, QStringLiteral("emotions"), QJsonArray::fromStringList(emotions));
    JsonWrite::put(o, QStringLiteral("weight"), weight);
    JsonWrite::put(o, QStringLiteral("name"), name);
    return o;
}

} // namespace wobblefen
