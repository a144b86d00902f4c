#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>

namespace wobblefen {

// The on/off switch of every folder, stored as folders.json in the memes folder. A folder without
// an entry is on.
struct FolderSettings {
    struct Entry {
        bool enabled = true;
        bool operator==(const Entry&) const = default;
    };

    // "my-memes" and the user folders.
    QMap<QString, Entry> folders;
    // The community packs ("community/" + slug).
    QMap<QString, Entry> community;

    // Both maps may be absent or null; an entry without `enabled` makes the file unreadable.
    static FolderSettings fromJson(const QJsonValue& value);
    // Writes both maps, also when empty.
    QJsonValue toJson() const;

    bool operator==(const FolderSettings&) const = default;
};

} // namespace wobblefen
