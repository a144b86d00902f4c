#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace wobblefen {

// The cloud sync record kept in cloudsync.json and published as the cloud sync status.
struct SyncState {
    // When the last run ended, successful or not (whole seconds: it only paces the runs).
    std::optional<QDateTime> lastSyncAt;
    // Why the last run failed; cleared by a successful run.
    std::optional<QString> lastError;
    // File name → the local modification date last uploaded or adopted.
    QMap<QString, QDateTime> pushedMTimes;
    // Files the last successful run moved: downloads staged plus uploads made.
    int blobCount = 0;
    // File name → when its download was staged in .sync-pending for the next launch.
    QMap<QString, QDateTime> pendingPulls;
    // File name → the backend's date (updatedAt) of the version staged for it, where the manifest
    // gave one: a later date on the backend means the staged version has been replaced.
    QMap<QString, QDateTime> pendingBackendDates;
    // File name → the backend's date (updatedAt) of the version this installation holds: the one
    // it uploaded, or a download found identical to the live file.
    QMap<QString, QDateTime> backendDates;
    // The account the record belongs to; another account starts from a fresh record.
    std::optional<QString> accountID;

    bool operator==(const SyncState&) const = default;

    // Every key is optional; a present key of the wrong type throws. Map entries under names that
    // cloud sync does not mirror are dropped: the names become paths in the data folder. The dates
    // of the maps are compared to the millisecond: each map's key keeps the whole seconds,
    // which every build reads, and "<key>Millis" the milliseconds past them; an entry without them
    // stands for the last millisecond of its second, as whole-second comparisons took it.
    static SyncState fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
