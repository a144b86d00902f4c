#include "memes/MemeManifest.h"

#include "core/Json.h"

#include <QJsonObject>

namespace wobblefen {

MemeManifest MemeManifest::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeManifest"));
    MemeManifest manifest;
    manifest.memes = r.list<MemeManifestEntry>(QStringLiteral("memes"), &MemeManifestEntry::fromJson);
    return manifest;
}

QJsonValue MemeManifest::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("memes"),
                   JsonWrite::array(memes, [](const MemeManifestEntry& e) { return e.toJson(); }));
    return o;
}

} // namespace wobblefen
