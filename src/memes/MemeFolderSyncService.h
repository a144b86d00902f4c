#pragma once

#include "memes/MemeHttp.h"
#include "memes/MemeSyncError.h"
#include "memes/MemeSyncLogic.h"
#include "memes/MemeSyncRecords.h"
#include "records/JSONFileStore.h"
#include "records/MarketConfig.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

// The two-way backup of the user's meme folders, file by file, with the backend's
// /sync/memes endpoints. Community packs never take part; the memes folder's folders.json travels
// as "_meta" / "folders.json". Lives on the GUI thread; inventory, hashing and file writes run on
// worker threads. Manifest entries are untrusted: nothing outside the memes folder is read or
// written. Its code is split by job: MemeFolderSyncInventory.cpp reads the memes folder (inventory,
// digests, where a backed-up name lives), MemeFolderSyncService.cpp talks to the backend and runs
// the sync.
class MemeFolderSyncService final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxFileBytes = 8'388'608;

    // With a data folder the state lives in <directory>/memesync.json and is read here; without one
    // in memory only. Nothing is created and no request is made.
    MemeFolderSyncService(std::optional<QString> directory, QString memesDirectory,
                          QNetworkAccessManager* network, MarketConfig config, QObject* parent = nullptr);

    const MemeSyncState& state() const { return m_state; }
    bool isRunning() const { return m_running; }

    // What one look at the memes folder found. A folder or file that is there but could not be
    // read is unknown, not absent: its keys take no part in the run.
    struct Inventory {
        // The backed-up files that could be read, ascending by key.
        QList<MemeSyncLocalFile> files;
        // Folders (by backed-up folder name) that could not be listed.
        QSet<QString> unreadFolders;
        // Keys of files that could not be read.
        QSet<QString> unreadKeys;
        // Set when the memes folder itself is missing or could not be listed.
        std::optional<QString> problem;

        // Whether the run must leave this key alone.
        bool isUnknown(const QString& folder, const QString& key) const {
            return unreadFolders.contains(folder) || unreadKeys.contains(key);
        }
    };
    // Looks at the memes folder, logging each folder and file it could not read. Never fails; any
    // thread.
    static Inventory takeInventory(const QString& memesDirectory);
    // The backed-up files of the memes folder that could be read, ascending by key.
    static QList<MemeSyncLocalFile> enumerateLocalFiles(const QString& memesDirectory);
    // Where a backed-up name lives here, or nothing when it maps to no place of the backup.
    std::optional<QString> localFileURL(const QString& folder, const QString& filename) const;
    static std::optional<QString> localFilePath(const QString& memesDirectory, const QString& folder,
                                                const QString& filename);
    // The configured base URL without one trailing "/"; throws notConfigured.
    QString backendBase() const;
    static QUrl syncMemesURL(const QString& base);
    // <base>/sync/memes/<folder>/<filename>, each segment percent-encoded on its own.
    static QUrl fileURL(const QString& base, const QString& folder, const QString& filename);
    QCoro::Task<MemeSyncListing> fetchManifest(QString base, std::optional<QString> sessionToken);
    // 2xx passes; 401 unauthorized, 403 backupOptInOff, else http; with the server's reason.
    static void checkStatus(int status, const QByteArray& body);

    // One backup run. `accountID` is the signed-in account: marks agreed with another account are
    // dropped first. A second run while one is in flight is refused (the state comes back
    // unchanged). Throws only before the plan: a bad base URL, a failed manifest, or a memes folder
    // that is missing or cannot be listed (the run then changes nothing), recorded in the state
    // first.
    QCoro::Task<MemeSyncState> sync(QDateTime now, std::optional<QString> sessionToken,
                                    std::optional<QString> accountID = std::nullopt);

    // Makes reading this folder or file fail as if the system had answered with this errno (0:
    // no longer), so tests reach what root's permissions hide. Any thread.
    static void setReadFailureForTesting(const QString& path, int errorNumber);

private:
    void persist();
    QCoro::Task<MemeHttp::Reply> send(QUrl url, QByteArray method, QByteArray body,
                                      std::optional<QString> sessionToken, qint64 maxBodyBytes,
                                      bool acceptJson = false);
    QCoro::Task<MemeSyncState> run(QDateTime now, std::optional<QString> sessionToken,
                                   std::optional<QString> accountID);

    MemeSyncState m_state;
    MarketConfig m_config;
    std::optional<JSONFileStore> m_store;
    QPointer<QNetworkAccessManager> m_network;
    QString m_memesDirectory;
    bool m_running = false;
};

} // namespace wobblefen
