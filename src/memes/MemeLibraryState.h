#pragma once

#include "memes/FolderSettings.h"
#include "memes/FolderState.h"
#include "memes/Meme.h"
#include "memes/MemeManifestEntry.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace wobblefen {

// Content-modification dates of the places a load depends on, by path.
using MemeLibraryStamps = QMap<QString, QDateTime>;

// What one load of the memes folder found; the library swaps a whole new one in at once.
struct MemeLibraryState {
    // The valid memes, ascending by id (name order).
    QList<Meme> memes;
    // The problem texts, in the order they arose.
    QStringList issues;
    // The entries of the root folder.
    QList<MemeManifestEntry> userEntries;
    // Every folder, enabled or not: the root folder, the user folders, the community packs.
    QList<FolderState> folderStates;
    FolderSettings folderSettings;
    MemeLibraryStamps manifestTimestamps;
    bool hasLoaded = false;
};

} // namespace wobblefen
