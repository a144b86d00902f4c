#pragma once

#include "memes/FolderState.h"
#include "memes/Meme.h"
#include "memes/MemeManifest.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace wobblefen {

// A folder found in the memes folder.
struct DiscoveredFolder {
    QString id;
    QString name;
    bool isCommunity = false;
    QString directory;

    bool operator==(const DiscoveredFolder&) const = default;
};

struct FolderDiscovery {
    // User folders first, then community packs, each group in name order.
    QList<DiscoveredFolder> folders;
    // The "Community" folder, when there is one.
    std::optional<QString> communityContainer;
};

// One entry of a directory listing. `isDirectory` never follows a symbolic link: a link is never a
// folder.
struct DirectoryEntry {
    QString name;
    bool isDirectory = false;
};

// The outcome of checking one manifest entry: the meme, or the problem text.
class ValidationResult {
public:
    // An empty failure; results are built with success() and failure().
    ValidationResult() : m_value(QString()) {}
    static ValidationResult success(Meme meme) { return ValidationResult(std::move(meme)); }
    static ValidationResult failure(QString problem) { return ValidationResult(std::move(problem)); }

    bool isSuccess() const { return std::holds_alternative<Meme>(m_value); }
    const Meme& meme() const { return std::get<Meme>(m_value); }
    const QString& problem() const { return std::get<QString>(m_value); }

private:
    explicit ValidationResult(Meme meme) : m_value(std::move(meme)) {}
    explicit ValidationResult(QString problem) : m_value(std::move(problem)) {}
    std::variant<Meme, QString> m_value;
};

// Reads the memes folder from disk: listing, folder discovery, manifests, entry validation. Keeps
// no state; safe to call from any thread. Log lines begin "rurez: meme library: ".
class MemeScanner {
public:
    // The entries of one directory without hidden ones (a leading ".") and "__MACOSX", in the file
    // system's order. Throws FileError when the directory cannot be listed.
    static QList<DirectoryEntry> visibleContents(const QString& directory);
    // The visible subdirectories (full paths) in name order; none when the directory cannot be
    // listed.
    static QStringList subdirectories(const QString& directory);
    // The user folders and community packs below the memes folder; logs the folders it ignores.
    static FolderDiscovery discoverFolders(const QString& userDirectory);

    // The folder id for a folder name: lower case, letters, marks and digits, other runs turned
    // into single "-"; "" when nothing is left.
    static QString slugifiedFolderID(const QString& name);
    // `base`, or `base-2`, `base-3`, … whichever is not yet in `used`; records it there.
    static QString uniqueFolderID(const QString& base, QSet<QString>& used);

    // The manifest at `path`, or none when it is missing or unusable; an unusable one adds a
    // problem. `context` is the folder's issue context.
    static std::optional<MemeManifest>
    readManifest(const QString& path, const std::optional<QString>& context, QStringList& problems);
    // The manifest entries of the folder followed by the images the manifest does not list.
    static QList<MemeManifestEntry> readEntries(const FolderState& folder, QStringList& problems);
    // Checks one entry of the folder `directory` and decodes its image.
    static ValidationResult validate(const MemeManifestEntry& entry, const QString& directory,
                                     const std::optional<QString>& folderID,
                                     const std::optional<QString>& context);

    // A file name an entry may use: a plain name inside its folder. Empty, ".", "..", and names
    // holding "/", "\" or NUL are refused, so a manifest can never reach outside its folder.
    static bool isUsableFileName(const QString& file);
    // The label of an untagged image: "cat_dance-final.gif" gives "Cat dance final".
    static QString displayName(const QString& fileName);
    // "memes.json" of the root folder, or "<context>/memes.json".
    static QString manifestPlace(const std::optional<QString>& context);
    // The file name, or "<context>/<file>".
    static QString entryLabel(const std::optional<QString>& context, const QString& file);
};

} // namespace wobblefen
