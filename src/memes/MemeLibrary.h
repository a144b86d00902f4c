#pragma once

#include "core/RandomSource.h"
#include "memes/FolderSettings.h"
#include "memes/FolderState.h"
#include "memes/Meme.h"
#include "memes/MemeLibraryConstants.h"
#include "memes/MemeLibraryState.h"
#include "memes/MemeManifestEntry.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <deque>
#include <optional>

namespace wobblefen {

// The user's memes: the memes folder of the data folder (root folder "My Memes", one level of
// user folders, the downloaded community packs below "Community") and the starter memes of the
// application's resources. Lives on the GUI thread. Loads, stamp checks and the later editing
// operations run one at a time, each after the one before; the disk work runs on worker threads
// and its result replaces the whole state at once, so readers never see a half-loaded library.
class MemeLibrary final : public QObject {
    Q_OBJECT
public:
    using Stamps = MemeLibraryStamps;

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

Q_SIGNALS:
    // After every reload but the first.
    void didChange();

private:
    class TurnAwaiter;
    class Turn;

    void seed() const;
    QCoro::Task<void> load();
    void finishTurn();

    QString m_userDirectory;
    std::optional<QString> m_bundledDirectory;
    MemeLibraryState m_state;
    mutable SystemRandomSource m_systemRandom;
    // Operations waiting for their turn, first come first served.
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace wobblefen
