#pragma once

#include "account/SyncCredential.h"
#include "account/SyncManifestEntry.h"
#include "account/SyncState.h"
#include "core/Async.h"
#include "records/JSONFileStore.h"
#include "records/MarketConfig.h"
#include "wire/SyncNames.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace wobblefen {

// Mirrors the data files cloud sync takes part in with the maker's backend, so the user's setup
// follows them to another computer. A run uploads what is newer here and stages what is newer on
// the backend in .sync-pending; the next launch applies the staged files (applyPendingPulls)
// before any store reads its file, so a live file is never replaced while the app uses it.
// Lives on the GUI thread; file work runs on worker threads.
class SyncService final : public QObject {
    Q_OBJECT
public:
    // The largest file a run carries in either direction.
    static constexpr qint64 kMaxBlobBytes = SyncNames::kMaxDataFileBytes;

    // With a folder the state is kept in <folder>/cloudsync.json and read from it here (a file
    // that does not decode is set aside and the state starts fresh); without one it lives in
    // memory only. Nothing is written and no request is made.
    SyncService(std::optional<QString> directory, QNetworkAccessManager* network, MarketConfig config,
                QObject* parent = nullptr);

    const SyncState& state() const { return m_state; }
    bool syncDue(const QDateTime& now, int intervalMinutes) const;
    bool isSyncing() const { return m_running != nullptr; }

    // One run over the data files of `directory`: `now` stamps staged downloads and becomes
    // lastSyncAt. Returns the state at the end of a successful run; a failed run records its
    // error in the state and throws it (SyncError, NetworkError for transport failures,
    // FileError when a download cannot be staged). A call while a run is in flight joins that
    // run and gets its outcome.
    QCoro::Task<SyncState> sync(QDateTime now, QString directory, SyncCredential credential);

    // Drops the staged downloads of the named files, so none of them is applied at the next
    // launch (a run in flight does not stage them either), and saves the state.
    void clearPendingPulls(const QStringList& names, const QString& directory);

    // Clears the error of a run the backend refused for its session, and saves the state: after a
    // fresh sign-in it tells of a session that is gone. Any other error stays.
    void forgetRefusedSession();

    // The launch step: turns the downloads staged by the last runs into live files, or drops
    // those the live file already holds or that were changed here since. Call once at start-up,
    // before any store reads its file and before the service is created. Never throws.
    static void applyPendingPulls(const QString& directory, const QDateTime& now);

    // Copies a live file to "<name>.sync-backup-<now>.json" before a staged download replaces it.
    // True when there is nothing to copy, the copy was made, or a copy of that name already holds
    // the same bytes; otherwise false with the reason in `error`.
    static bool backupExisting(const QString& directory, const QString& name, const QDateTime& now,
                               QString* error);
    static QString backupName(const QString& name, const QDateTime& now);

private:
    struct RunningSync {
        bool done = false;
        SyncState result;
        std::exception_ptr error;
        AsyncNotifier finished;
    };

    QCoro::Task<SyncState> run(QDateTime now, QString directory, SyncCredential credential);
    void startFreshForAccount(const QString& accountID, const QString& directory);

    // The protocol: the base of every request, one file's (or the manifest's) URL, the manifest,
    // and the one function that sends a request and judges its reply.
    QString backendBase() const;
    static QUrl blobURL(const QString& base, const QString& name);
    QCoro::Task<QList<SyncManifestEntry>> fetchManifest(QString base, QString token);
    QCoro::Task<QByteArray> send(QUrl url, QByteArray method, QString token, QByteArray body,
                                 bool acceptsJson = false);

    void persist();

    SyncState m_state;
    MarketConfig m_config;
    std::optional<JSONFileStore> m_store;
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<RunningSync> m_running;
    // Names whose staged downloads were cleared while the run in flight was under way.
    QSet<QString> m_clearedDuringRun;
};

} // namespace wobblefen
