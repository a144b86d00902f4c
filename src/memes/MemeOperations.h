#pragma once

#include "memes/MemeCommunityService.h"
#include "memes/MemeFolderSyncService.h"
#include "memes/MemeLibrary.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace wobblefen {

// The coordinator's meme operations. Library operations await the library and, when they succeed,
// publish its summary line (the coordinator's memeLibrarySummary, which this object keeps); a
// failure is handed on unchanged and publishes nothing. Community operations go through the
// community service and reload the library after it changed the packs. Lives on the GUI thread
// beside the library and the community service, which must outlive it.
class MemeOperations final : public QObject {
    Q_OBJECT
public:
    // The signed-in account's session token (the coordinator passes AuthService::sessionToken).
    using SessionTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    // `community` may be null (no community operations then).
    MemeOperations(MemeLibrary& library, MemeCommunityService* community, SessionTokenSource sessionToken,
                   QObject* parent = nullptr);

    MemeLibrary& library() const { return *m_library; }
    // The meme backup the sync tick runs (may stay unset).
    void setBackup(MemeFolderSyncService* backup) { m_backup = backup; }

    // The library's one-line status as last published; "" until its first load.
    const QString& summary() const { return m_summary; }
    // For the views that change the library themselves and publish its new summary at once.
    void setSummary(const QString& summary);
    // How the library is checked for changes on disk: an explicit refresh takes the folder stamps,
    // the poll only when the system noticed a change in the library's folders.
    enum class LibraryCheck { stamps, whenTouched };
    // Reloads the library when it has never loaded or its folders changed, then publishes its
    // summary; returns at once while another check runs. Never fails.
    QCoro::Task<void> checkLibrary(LibraryCheck check = LibraryCheck::stamps);
    bool isCheckingLibrary() const { return m_checkRunning; }

    // Start-up, once the services are wired: reloads the library, refreshes the community packs
    // when 15 minutes have passed since the last attempt and then reloads again when the disk
    // changed; publishes the summary.
    QCoro::Task<void> startUp(QDateTime now);
    // One meme backup run for the cloud sync tick: afterwards the library reloads when the disk
    // changed. A failed run is logged ("rurez: meme folder sync failed: …") and leaves the library
    // alone. Never fails.
    QCoro::Task<void> syncMemeFolders(QDateTime now, std::optional<QString> accountID);

    QCoro::Task<void> reloadMemeLibrary();
    QList<MemeManifestEntry> memeUserEntries() const { return m_library->userEntries(); }
    QList<MemeFolder> memeFolders() const { return m_library->folders(); }
    QList<MemeManifestEntry> memeFolderEntries(const QString& folderID) const {
        return m_library->folderEntries(folderID);
    }
    QCoro::Task<MemeLibrary::ImportResult>
    importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder);
    QCoro::Task<void> setMemeTag(QString file, MemeEmotion emotion, bool enabled, QString folder);
    QCoro::Task<void> setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> deleteMeme(QString file, QString folder);
    QCoro::Task<QString> createMemeFolder(QString name);
    QCoro::Task<QString> renameMemeFolder(QString folderID, QString newName);
    QCoro::Task<void> deleteMemeFolder(QString folderID);
    QCoro::Task<void> setMemeFolderEnabled(QString folderID, bool enabled);
    QCoro::Task<void> moveMeme(QString memeID, QString from, QString toFolder);
    // Publishes nothing: an export changes nothing in the library.
    QCoro::Task<void> exportMemePack(QString destination);
    QCoro::Task<MemeLibrary::ImportResult> importMemePack(QString archive);

    // ---- community ----
    // The catalogue; on failure logs it and answers from the cache. Never fails.
    QCoro::Task<QList<CommunityFolder>> communityMemeFolders();
    QStringList communitySubscriptions() const;
    // Refreshes (logging a failure), then reloads the library. Never fails.
    QCoro::Task<void> refreshCommunityMemes(QDateTime now);
    QCoro::Task<void> subscribeToCommunityFolder(QString name, QDateTime now);
    QCoro::Task<void> unsubscribeFromCommunityFolder(QString folderID);
    // Submits one of the user's own folders, its emotion-tagged memes only, as a pack.
    QCoro::Task<MemePackSubmissionAck> submitMemeFolderToCommunity(QString folderID, QString name,
                                                                   std::optional<QString> note);
    QCoro::Task<MemeSubmissionsMine> myMemeSubmissions();

    // The pack files of a folder's entries: emotion-tagged entries of plain file names, with
    // only their emotion tags and the content type of their extension. Throws invalidSubmission.
    static QList<MemeCommunityService::PackFile> packFiles(const MemeFolder& folder,
                                                           const QList<MemeManifestEntry>& entries);

Q_SIGNALS:
    // An operation succeeded and published the summary, changed or not.
    void summaryPublished(const QString& summary);
    void summaryChanged();

private:
    void publish();
    QCoro::Task<void> reloadAndPublish();
    // The community service; throws notConfigured when there is none (or it is gone).
    MemeCommunityService& community() const;

    QPointer<MemeLibrary> m_library;
    QPointer<MemeCommunityService> m_community;
    QPointer<MemeFolderSyncService> m_backup;
    SessionTokenSource m_sessionToken;
    QString m_summary;
    bool m_checkRunning = false;
};

} // namespace wobblefen
