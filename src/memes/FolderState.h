#pragma once

#include "memes/MemeManifestEntry.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// A folder of the library as the last load read it.
struct FolderState {
    QString id;
    // "My Memes" for the root folder, else the directory name.
    QString name;
    bool isCommunity = false;
    bool enabled = true;
    QString directory;
    // The manifest's entries followed by the images it does not list (untagged).
    QList<MemeManifestEntry> entries;

    // What the folder's problem texts begin with: nothing for the root folder, "Community/<dir>"
    // for a pack, the directory name for a user folder.
    std::optional<QString> issueContext() const;
    // "My Memes", the memes folder itself, where the library keeps its own files beside the images.
    bool isMemesRoot() const;

    bool operator==(const FolderState&) const = default;
};

} // namespace wobblefen
