#pragma once

#include "memes/MemeManifestEntry.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>

namespace wobblefen {

// The content of one memes.json: the folder's entries in folder order.
struct MemeManifest {
    QList<MemeManifestEntry> memes;

    // The file a new folder starts with.
    static QByteArray emptyFileText() { return QByteArrayLiteral("{\"memes\": []}"); }

    // Strict: a file without `memes`, or with one bad entry, is unreadable (DecodeError).
    static MemeManifest fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    bool operator==(const MemeManifest&) const = default;
};

} // namespace wobblefen
