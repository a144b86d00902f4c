#pragma once

#include "memes/MemeLibraryState.h"
#include "memes/MemeScanner.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The steps of one load of the library, each a plain function of its input so that the library
// can run them on worker threads: prepare() reads the folders and manifests, validate() checks and
// decodes one entry (many run side by side), assemble() builds the new state.
namespace MemeLibraryLoad {

struct Folders {
    QString userDirectory;
    std::optional<QString> bundledDirectory;
};

// One entry to check: its folder directory, the folder id stored in the meme (none for a starter
// meme) and the context of its problem text.
struct Job {
    MemeManifestEntry entry;
    QString directory;
    std::optional<QString> folderID;
    std::optional<QString> context;
};

struct Plan {
    MemeLibraryStamps stamps;
    FolderSettings settings;
    QList<FolderState> folderStates;
    // Problems found while reading manifests; validation problems follow them.
    QStringList problems;
    // Starter entries first, then the enabled folders in load order (packs, user folders, root),
    // so that a later meme of the same id replaces an earlier one.
    QList<Job> jobs;
};

// The change stamps for a discovery of the memes folder.
MemeLibraryStamps stamps(const Folders& folders, const FolderDiscovery& discovery);
// Discovers the folders (logging what it ignores) and takes their stamps.
MemeLibraryStamps currentStamps(const Folders& folders);

// Takes the stamps first, so that anything that changes while the load reads is seen by the next
// check for changes.
Plan prepare(const Folders& folders);
ValidationResult validate(const Job& job);
MemeLibraryState assemble(Plan plan, const QList<ValidationResult>& results);

} // namespace MemeLibraryLoad

} // namespace wobblefen
