#include "memes/FolderSettings.h"

#include "core/Json.h"

#include <QJsonObject>

namespace wobblefen {

namespace {

QMap<QString, FolderSettings::Entry> readMap(const JsonReader& r, const QString& key) {
    QMap<QString, FolderSettings::Entry> map;
    if (!r.has(key))
        return map;
    const QJsonObject object = r.objectValue(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const JsonReader entry(it.value(), QStringLiteral("FolderSettings.Entry"));
        map.insert(it.key(), FolderSettings::Entry{entry.boolean(QStringLiteral("enabled"))});
    }
    return map;
}

QJsonObject writeMap(const QMap<QString, FolderSettings::Entry>& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonObject{{QStringLiteral("enabled"), it.value().enabled}});
    return object;
}

} // namespace

FolderSettings FolderSettings::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("FolderSettings"));
    FolderSettings settings;
    settings.folders = readMap(r, QStringLiteral("folders"));
    settings.community = readMap(r, QStringLiteral("community"));
    return settings;
}

QJsonValue FolderSettings::toJson() const {
    return QJsonObject{
        {QStringLiteral("folders"), writeMap(folders)},
        {QStringLiteral("community"), writeMap(community)},
    };
}

} // namespace wobblefen
