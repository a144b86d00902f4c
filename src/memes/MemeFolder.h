#pragma once

#include <QString>

namespace wobblefen {

// The summary of one folder of the library, as the library screens list it.
struct MemeFolder {
    // "my-memes" for the root folder, a user folder's slug, or "community/" and a pack's slug.
    QString id;
    // "My Memes" for the root folder, else the directory name.
    QString name;
    // A downloaded community pack: read-only.
    bool isCommunity = false;
    // The folder takes part in picking.
    bool enabled = true;
    QString directory;
    // Entries that carry at least one emotion tag.
    int memeCount = 0;
    // Every entry, untagged images included.
    int entryCount = 0;

    bool operator==(const MemeFolder&) const = default;
};

} // namespace wobblefen
