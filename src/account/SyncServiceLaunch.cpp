// The staged downloads: applied at launch, or dropped when they are no longer wanted.
#include "account/SyncService.h"

#include "account/SyncFiles.h"
#include "account/SyncLogic.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace wobblefen {

QString SyncService::backupName(const QString& name, const QDateTime& now) {
    return QFileInfo(name).completeBaseName() + QStringLiteral(".sync-backup-") + fileTimestamp(now) +
           QStringLiteral(".json");
}

bool SyncService::backupExisting(const QString& directory, const QString& name, const QDateTime& now,
                                 QString* error) {
    const QString live = SyncFiles::livePath(directory, name);
    const QFileInfo liveInfo(live);
    if (!liveInfo.exists() && !liveInfo.isSymLink())
        return true;
    const QString backup = QDir(directory).filePath(backupName(name, now));
    const SyncFiles::FileRead current = SyncFiles::readFile(live, JSONFileStore::kMaxFileBytes);
    if (!current.bytes) {
        *error = current.tooLarge ? QStringLiteral("the file is too large to copy")
                                  : QStringLiteral("the file could not be read");
        return false;
    }
    if (QFileInfo::exists(backup) || QFileInfo(backup).isSymLink()) {
        if (SyncFiles::holdsBytes(backup, *current.bytes))
            return true;
        *error = QStringLiteral("a different copy named %1 already exists").arg(QFileInfo(backup).fileName());
        return false;
    }
    try {
        JSONFileStore(backup).writeBytes(*current.bytes);
    } catch (const Error& e) {
        *error = e.description();
        return false;
    }
    return true;
}

void SyncService::applyPendingPulls(const QString& directory, const QDateTime& nowArg) {
    const QDateTime now = nowArg.toUTC();
    const JSONFileStore store(QDir(directory).filePath(QStringLiteral("cloudsync.json")));
    std::optional<SyncState> state = store.load<SyncState>();
    if (!state || state->pendingPulls.isEmpty())
        return;
    const QMap<QString, QDateTime> pending = state->pendingPulls;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const QString& name = it.key();
        const QString live = SyncFiles::livePath(directory, name);
        const QString staged = SyncFiles::stagedPath(directory, name);
        const auto resolution = SyncFiles::pendingResolution(directory, name, it.value());
        // The live file now holds the staged version, whose backend date becomes the one it holds.
        const auto adopt = [&] {
            state->pushedMTimes.insert(name, SyncFiles::modificationDate(live).value_or(now));
            if (state->pendingBackendDates.contains(name))
                state->backendDates.insert(name, state->pendingBackendDates.value(name));
        };
        const auto settle = [&] {
            state->pendingPulls.remove(name);
            state->pendingBackendDates.remove(name);
        };
        if (resolution == SyncLogic::PendingPullResolution::alreadyInSync)
            adopt();
        // A change here won over the staged version: that version is no longer news, and the change
        // goes up over it.
        if (resolution == SyncLogic::PendingPullResolution::discardStaged &&
            state->pendingBackendDates.contains(name) && SyncFiles::changedSince(live, it.value()))
            state->backendDates.insert(name, state->pendingBackendDates.value(name));
        if (resolution != SyncLogic::PendingPullResolution::applyStaged) {
            SyncFiles::removeStagedPull(directory, name);
            settle();
            continue;
        }
        // The local version must survive somewhere before it is replaced: without a copy the
        // file waits for a launch at which one can be made.
        QString backupError;
        if (!backupExisting(directory, name, now, &backupError)) {
            rurezLog(QStringLiteral("cloud sync could not back up ") + name, backupError);
            continue;
        }
        // One rename over the live file: the path always holds a whole old or a whole new file.
        if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(live).constData()) != 0) {
            rurezLog(QStringLiteral("cloud sync could not apply staged ") + name, qt_error_string(errno));
            continue;
        }
        adopt();
        settle();
    }
    store.saveLogged(*state, QStringLiteral("cloud sync state"));
}

void SyncService::clearPendingPulls(const QStringList& names, const QString& directory) {
    for (const QString& name : names) {
        m_state.pendingPulls.remove(name);
        m_state.pendingBackendDates.remove(name);
        if (m_running)
            m_clearedDuringRun.insert(name);
        // Only the names cloud sync stages are paths in the staging folder.
        if (SyncLogic::isSyncable(name))
            SyncFiles::removeStagedPull(directory, name);
    }
    persist();
}

} // namespace wobblefen
