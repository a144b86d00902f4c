#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// One file as the backend's cloud sync manifest lists it.
struct SyncManifestEntry {
    QString name;
    // When the backend's copy was last replaced; absent when the backend gave no date it could
    // be read as.
    std::optional<QDateTime> updatedAt;
    // The size of the backend's copy in bytes.
    std::optional<qint64> size;
    // The SHA-256 of the backend's copy in hexadecimal; absent from a backend that gives none.
    std::optional<QString> sha256;

    bool operator==(const SyncManifestEntry&) const = default;

    // "name" is required; "size" must be an integer and "updatedAt" a string when present (null
    // counts as absent); an "updatedAt" text that is no internet date-time reads as absent, and so
    // does a "sha256" that is no string or an empty one. Other keys are ignored. Throws DecodeError.
    static SyncManifestEntry fromJson(const QJsonValue& value);
    // The whole reply: a JSON array of entries, in its order. Throws DecodeError.
    static QList<SyncManifestEntry> listFromJson(const QByteArray& body);
};

} // namespace wobblefen
