#include "account/SyncLogic.h"

#include "core/Json.h"
#include "integrations/CalendarSyncLogic.h"
#include "wire/SyncNames.h"

#include <algorithm>

namespace wobblefen::SyncLogic {

const QStringList& syncableNames() {
    return SyncNames::dataFileNames();
}

bool isSyncable(const QString& name) {
    return SyncNames::isDataFileName(name);
}

QStringList syncableFiles(const QStringList& directoryContents) {
    QStringList names;
    for (const QString& name : directoryContents) {
        if (isSyncable(name))
            names << name;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes) {
    return CalendarSyncLogic::syncDue(lastSyncAt, now, intervalMinutes);
}

QStringList planPush(const FileDates& localFiles, const FileDates& lastPushed) {
    QStringList names;
    for (auto it = localFiles.cbegin(); it != localFiles.cend(); ++it) {
        const auto pushed = lastPushed.constFind(it.key());
        if (pushed == lastPushed.cend() || it.value() > pushed.value())
            names << it.key();
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList planPull(const QList<SyncManifestEntry>& manifest, const FileDates& localFiles,
                     const QSet<QString>& syncedNames, const FileDates& knownBackendDates) {
    QStringList names;
    for (const SyncManifestEntry& entry : manifest) {
        if (!isSyncable(entry.name))
            continue;
        const auto local = localFiles.constFind(entry.name);
        if (local == localFiles.cend() || !syncedNames.contains(entry.name)) {
            names << entry.name;
            continue;
        }
        if (!entry.updatedAt)
            continue;
        const auto known = knownBackendDates.constFind(entry.name);
        if (known != knownBackendDates.cend() ? *entry.updatedAt != known.value()
                                              : *entry.updatedAt > local.value())
            names << entry.name;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool stagedVersionReplaced(const std::optional<QDateTime>& listedAt,
                           const std::optional<QDateTime>& stagedVersionAt, const QDateTime& stagedAt) {
    if (!listedAt)
        return false;
    if (stagedVersionAt)
        return *listedAt != *stagedVersionAt;
    return *listedAt > stagedAt;
}

PendingPullResolution resolvePendingPull(const std::optional<QDateTime>& liveMtime, const QDateTime& stagedAt,
                                         bool contentEqual) {
    if (contentEqual)
        return PendingPullResolution::alreadyInSync;
    if (liveMtime && *liveMtime > stagedAt)
        return PendingPullResolution::discardStaged;
    return PendingPullResolution::applyStaged;
}

} // namespace wobblefen::SyncLogic
