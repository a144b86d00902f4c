#pragma once

#include "account/SyncManifestEntry.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The pure rules of cloud sync: which data files take part, when a run is due, what a run uploads
// and downloads, and what becomes of a download that waits to be applied. No state, no files, no
// network, no clock: every date comes in as an argument.
namespace wobblefen::SyncLogic {

// What to do with a downloaded file that waits in the staging folder.
enum class PendingPullResolution {
    alreadyInSync, // the live file already holds the downloaded bytes: drop it, the file counts as synced
    discardStaged, // the live file changed after the download was staged: the local change wins
    applyStaged,   // replace the live file at the next launch
};

// File name → modification date.
using FileDates = QMap<QString, QDateTime>;

// The seventeen data files cloud sync mirrors (the names the backend accepts too).
const QStringList& syncableNames();
bool isSyncable(const QString& name);

// The syncable names among `directoryContents`, sorted; duplicates are kept.
QStringList syncableFiles(const QStringList& directoryContents);

// Due when never synced, or once max(intervalMinutes, 1) minutes have passed since the last run.
bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

// The local files to upload, sorted: those never uploaded (or adopted) and those changed since.
QStringList planPush(const FileDates& localFiles, const FileDates& lastPushed);

// The backend's files to download, sorted: syncable entries that are missing here, that this
// installation never synced, or that the backend holds in another version. Where
// `knownBackendDates` gives the backend's date of the version this installation holds (the one it
// uploaded, or a download it adopted), a listed date other than that one is another version,
// earlier or later: the backend's clock may have gone back since, and its date says nothing of
// this computer's. Without one, only a listed date later than the local file's is.
QStringList planPull(const QList<SyncManifestEntry>& manifest, const FileDates& localFiles,
                     const QSet<QString>& syncedNames, const FileDates& knownBackendDates = {});

// Whether the backend's copy of a file, listed at `listedAt`, is another version than the download
// staged for it at `stagedAt`: another date than the backend's date of the staged version, or, for
// one staged without that date, later than the staging. A listing without a date tells nothing.
bool stagedVersionReplaced(const std::optional<QDateTime>& listedAt,
                           const std::optional<QDateTime>& stagedVersionAt, const QDateTime& stagedAt);

PendingPullResolution resolvePendingPull(const std::optional<QDateTime>& liveMtime, const QDateTime& stagedAt,
                                         bool contentEqual);

} // namespace wobblefen::SyncLogic
