#include "account/SyncManifestEntry.h"

#include "core/Json.h"
#include "core/Rfc3339.h"

namespace wobblefen {

SyncManifestEntry SyncManifestEntry::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("SyncManifestEntry"));
    SyncManifestEntry entry;
    entry.name = r.string(QStringLiteral("name"));
    entry.size = r.optInteger64(QStringLiteral("size"));
    entry.updatedAt = Rfc3339::parse(r.optString(QStringLiteral("updatedAt")));
    // A key older apps ignore: what is not a digest gives none, and the length still holds.
    const QJsonValue sha256 = r.object().value(QStringLiteral("sha256"));
    if (sha256.isString() && !sha256.toString().isEmpty())
        entry.sha256 = sha256.toString();
    return entry;
}

QList<SyncManifestEntry> SyncManifestEntry::listFromJson(const QByteArray& body) {
    return JsonCodec<QList<SyncManifestEntry>>::decode(decodeJsonDocument(body));
}

} // namespace wobblefen
