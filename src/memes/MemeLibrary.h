#pragma once

#include "core/RandomSource.h"
#include "memes/FolderSettings.h"
#include "memes/FolderState.h"
#include "memes/Meme.h"
#include "memes/MemeFolder.h"
#include "memes/MemeLibraryConstants.h"
#include "memes/MemeLibraryState.h"
#include "memes/MemeManifestEntry.h"
#include "memes/MemeMascotSlot.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace wobblefen {

class PathWatch;

// The user's memes: the memes folder of the data folder (root folder "My Memes", one level of
// user folders, the downloaded community packs below "Community") and the starter memes of the
// application's resources. Lives on the GUI thread. Loads, stamp checks and the later editing
// operations run one at a time, each after the one before; the disk work runs on worker threads
// and its result replaces the whole state at once, so readers never see a half-loaded library.
// One class over several files, each a part with no header of its own that includes this one and
// the shared helpers of MemeLibraryInternal.h: MemeLibrary.cpp (loads, change stamps and the
// operations' turn), MemeLibraryEditing.cpp, MemeLibraryFolders.cpp and MemeLibraryReadme.cpp.
class MemeLibrary final : public QObject {
    Q_OBJECT
public:
    using Stamps = MemeLibraryStamps;

    // The outcome of an image or pack import.
    struct ImportResult {
        // The stored file names of the images copied in, in input order.
        QStringList imported;
        // The names, as the inputs carried them, of the inputs that were not imported.
        QStringList failed;
        bool operator==(const ImportResult&) const = default;
    };

    // Creates the memes folder with an empty memes.json and the curation guide where they are
    // missing (never overwriting either); loads nothing until the first reload().
    MemeLibrary(QString userDirectory, std::optional<QString> bundledDirectory, QObject* parent = nullptr);
    ~MemeLibrary() override;

    // The folder of starter memes among the application's resources, if there is one.
    static std::optional<QString> bundledMemesDirectory();
    // The text of README.txt in the memes folder.
    static QString curationReadme();
    // The folder id for a folder name ("Reaction Pics!!" gives "reaction-pics"); "" when the name
    // has no letter or digit.
    static QString slugifiedFolderID(const QString& name);

    const QString& userDirectory() const { return m_userDirectory; }
    const std::optional<QString>& bundledDirectory() const { return m_bundledDirectory; }

    // Reads everything again and replaces the state; never fails. Every reload after the first
    // emits didChange(), whether or not anything changed.
    QCoro::Task<void> reload();
    // Reloads when the library has never loaded or the change stamps differ from the last load's;
    // tells whether it reloaded.
    QCoro::Task<bool> reloadIfChanged();
    // As reloadIfChanged(), but the stamps are taken only when the system noticed a change in
    // the library's folders since the last look (or cannot tell): the periodic check of a library
    // left alone then costs no disk access and no worker.
    QCoro::Task<bool> reloadIfTouched();
    // The change stamps of the memes folder, its manifests and switches, the starter manifest,
    // the community folder and every discovered folder with its manifest.
    QCoro::Task<Stamps> currentStamps();

    // The state of the last load.
    const QList<Meme>& memes() const { return m_state.memes; }
    const QStringList& issues() const { return m_state.issues; }
    const QList<MemeManifestEntry>& userEntries() const { return m_state.userEntries; }
    const QList<FolderState>& folderStates() const { return m_state.folderStates; }
    const FolderSettings& folderSettings() const { return m_state.folderSettings; }
    const Stamps& manifestTimestamps() const { return m_state.manifestTimestamps; }
    bool hasLoaded() const { return m_state.hasLoaded; }

    bool isEmpty() const { return m_state.memes.isEmpty(); }
    int count() const { return int(m_state.memes.size()); }
    int skippedCount() const { return int(m_state.issues.size()); }
    // "12 memes", "12 memes · 3 skipped", "empty — add memes to get started", "0 memes · 3
    // skipped", or "…" before the first load.
    QString summaryLine() const;

    // A meme tagged `emotion`, chosen with chance in proportion to its weight; avoids
    // `excludingID` unless it is the only candidate. None when no meme carries the emotion.
    std::optional<Meme> pick(MemeEmotion emotion, const std::optional<QString>& excludingID,
                             RandomSource& random) const;
    std::optional<Meme> pick(MemeEmotion emotion,
                             const std::optional<QString>& excludingID = std::nullopt) const;

    // ---- Editing single memes ----
    // Each operation below waits for its turn, first reloads when the disk changed since the last
    // load, and ends with one reload when it wrote. None fails: a folder id that names no writable
    // folder, or a file name no entry of it has, does nothing (an import then fails every input).

    // Copies image files (local paths) into a writable folder under unique names, tagged with
    // `emotion` or with the emotion their stored name suggests.
    QCoro::Task<ImportResult> importImages(QStringList files, std::optional<MemeEmotion> emotion,
                                           QString folder);
    // Adds or removes one emotion tag of an entry.
    QCoro::Task<void> setTag(QString file, MemeEmotion emotion, bool enabled, QString folder);
    // The meme standing in for the mascot in each slot: the user's folders first, then the starter
    // memes; community packs never hold a slot.
    QCoro::Task<QMap<MemeMascotSlot, Meme>> mascotMemes();
    // Makes the entry the only holder of the slot among the user's folders.
    QCoro::Task<void> setMascotMeme(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> clearMascotMeme(MemeMascotSlot slot, QString file, QString folder);
    // Removes the entry and deletes its image file.
    QCoro::Task<void> deleteMeme(QString file, QString folder);

    // The position of the first folder state with the id, unless none has it or it is a community
    // pack.
    std::optional<int> writableFolderIndex(const QString& folderID) const;
    // `name`, else "stem-2.ext" … "stem-999.ext", whichever neither names a file in the folder's
    // directory nor an entry's file, nor, in the memes folder itself, one of the names the library
    // keeps there; when all are taken, "stem-" and 8 random hexadecimal digits. Every way of
    // putting an image into a folder names it through this.
    static QString uniqueFilename(const QString& name, const FolderState& folder);
    // A name the library keeps for itself in the memes folder's root ("Community", "folders.json",
    // "memes.json", "README.txt"), in any letter case.
    static bool isReservedRootName(const QString& name);
    // "this-is-fine.gif" gives "This is fine".
    static QString displayName(const QString& fileName);
    // The emotion the first word of the file name suggests: "lol_cat.gif" gives amused.
    static std::optional<MemeEmotion> guessEmotion(const QString& fileName);
    // Writes the folder's entries to its memes.json (never for a community pack); a failure is
    // logged. Any thread.
    static void writeManifest(const FolderState& folder);

    // ---- Folders and packs ----
    // Operations that may fail throw MemeLibraryError, or a FileError for a failed file-system step.

    // One summary per folder state of the last load (empty before the first load).
    QList<MemeFolder> folders() const;
    // The entries of the folder with the id, untagged images included; empty when none has it.
    QList<MemeManifestEntry> folderEntries(const QString& folderID) const;
    // Creates a user folder with an empty manifest; gives its id.
    QCoro::Task<QString> createFolder(QString name);
    // Renames a user folder, carrying its switch along; gives the folder's new id.
    QCoro::Task<QString> renameFolder(QString folderID, QString newName);
    // Removes a user folder with everything in it, never following a symbolic link.
    QCoro::Task<void> deleteFolder(QString folderID);
    QCoro::Task<void> setFolderEnabled(QString folderID, bool enabled);
    // Moves one image and its entry into another writable folder under a unique name.
    QCoro::Task<void> moveToFolder(QString memeID, QString from, QString folder);
    // Writes "My Memes" as a zip pack (without mascot slot tags) to `destination`.
    QCoro::Task<void> exportPack(QString destination);
    // Unpacks a zip pack into "My Memes".
    QCoro::Task<ImportResult> importPack(QString archive);

    // Why a folder name cannot be used, or none when it can.
    static std::optional<QString> invalidFolderNameReason(const QString& name);

Q_SIGNALS:
    // After every reload but the first.
    void didChange();

private:
    class TurnAwaiter;
    // Held by an operation for as long as it runs; hands the turn on when it ends.
    class Turn {
    public:
        explicit Turn(MemeLibrary* library);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        QPointer<MemeLibrary> m_library;
    };

    void seed() const;
    QCoro::Task<void> load();
    // Reloads when never loaded or when the stamps moved, and tells whether it did; runs inside an
    // operation's turn.
    QCoro::Task<bool> bringUpToDate();
    // The start of every editing operation: waits for the turn, then brings the library up to
    // date. Gives the turn, held until the operation drops it; null when the library went meanwhile.
    QCoro::Task<std::unique_ptr<Turn>> beginOperation();
    // Writes the folders' manifests on a worker thread, then reloads; runs inside an operation's
    // turn.
    QCoro::Task<void> saveManifests(QList<FolderState> folders);
    void saveFolderSettings(const FolderSettings& settings) const;
    const FolderState* findFolder(const QString& folderID) const;
    // The user folder with the id; throws when none has it or it is a community pack.
    const FolderState& userFolder(const QString& folderID) const;
    // The state of "My Memes", empty when the last load found none.
    FolderState myMemesState() const;
    void finishTurn();

    QString m_userDirectory;
    std::optional<QString> m_bundledDirectory;
    MemeLibraryState m_state;
    // The folders and files behind the stamps of the last load.
    PathWatch* m_watch = nullptr;
    mutable SystemRandomSource m_systemRandom;
    // Operations waiting for their turn, first come first served.
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace wobblefen
