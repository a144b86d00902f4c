#pragma once

#include "account/SyncLogic.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// The file work of cloud sync in the data folder: the local snapshot, bounded reads, the staging
// folder. Plain functions over paths with no shared state, so a run can call them on a worker
// thread; none throws.
namespace wobblefen::SyncFiles {

// The folder of downloads that wait for the next launch, and one file in it.
QString stagingFolder(const QString& directory);
QString stagedPath(const QString& directory, const QString& name);
QString livePath(const QString& directory, const QString& name);

// The earliest date there is: the date of a file whose own date cannot be read.
QDateTime distantPast();

// The file's modification date in UTC to the millisecond, as cloudsync.json keeps it, so a date
// read back after a save compares equal to a fresh one; nothing when it cannot be read.
std::optional<QDateTime> modificationDate(const QString& path);

// The syncable files of the folder with their modification dates (the distant past when a date
// cannot be read). A folder that cannot be listed has none.
SyncLogic::FileDates localFiles(const QString& directory);

// A whole regular file read with a size limit. `size` is the length found (-1 when the file
// could not be opened); a file over the limit is not read.
struct FileRead {
    std::optional<QByteArray> bytes;
    qint64 size = -1;
    bool tooLarge = false;
};
FileRead readFile(const QString& path, qint64 maxBytes);

// The lower-case hexadecimal SHA-256 of `bytes`.
QString sha256Hex(const QByteArray& bytes);

// The SHA-256 of each named data file, by name; a file that cannot be read (or is over the size
// limit of a synced file) has none.
QMap<QString, QString> digests(const QString& directory, const QStringList& names);

// Whether the file holds exactly these bytes.
bool holdsBytes(const QString& path, const QByteArray& bytes);

// Writes a download to the staging folder atomically (owner-only file and folder), replacing an
// older staged copy; the problem when it could not.
std::optional<QString> stagePull(const QString& directory, const QString& name, const QByteArray& data);
// Removes a staged download; a failure (no such file) is ignored.
void removeStagedPull(const QString& directory, const QString& name);

// What becomes of a staged download now: a staged file that cannot be read is discarded.
SyncLogic::PendingPullResolution pendingResolution(const QString& directory, const QString& name,
                                                   const QDateTime& stagedAt);
// Whether the file was changed after `at` (its date is later).
bool changedSince(const QString& path, const QDateTime& at);

// A pending download as a re-check finds it: what becomes of it, and whether the live file was
// changed after the staging (the local change wins over the staged version).
struct Recheck {
    SyncLogic::PendingPullResolution resolution = SyncLogic::PendingPullResolution::applyStaged;
    bool changedHere = false;
};
// The re-check of each pending download; the staged files of those not to be applied are removed.
QMap<QString, Recheck> recheckPendingPulls(const QString& directory, const QMap<QString, QDateTime>& pending);

} // namespace wobblefen::SyncFiles
