#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The records of the meme folder backup. A file is named by its folder ("My Memes" for the memes
// folder itself, "_meta" for folders.json, else a user folder's name) and its file name.

// One entry of the backend's manifest.
struct MemeSyncRemoteFile {
    QString folder;
    QString filename;
    std::optional<qint64> bytes;
    // Lower-case hexadecimal; an empty text reads as none, any other text that is no SHA-256 fails.
    std::optional<QString> sha256;
    // RFC 3339 with or without a fraction; text that fits neither leaves it absent.
    std::optional<QDateTime> updatedAt;
    // A tombstone: deleted through the backup, must not come back.
    bool deleted = false;

    static MemeSyncRemoteFile fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSyncRemoteFile&) const = default;
};

// The backend's manifest as a run can use it. An entry that cannot be read is left out of `files`,
// and the run leaves what it may stand for alone.
struct MemeSyncListing {
    QList<MemeSyncRemoteFile> files;
    // Keys of entries that name their file but cannot be read otherwise.
    QSet<QString> unreadKeys;
    // Whether an entry names no file that can be told: any file the manifest does not list may be it.
    bool unnamedEntry = false;
    // What was left out and why, one line per entry.
    QStringList skipped;

    // Throws only when the manifest as a whole is not one: not a JSON object, or "files" no array.
    static MemeSyncListing fromJson(const QJsonValue& value);
};

// One file of the local memes folder.
struct MemeSyncLocalFile {
    QString folder;
    QString filename;
    // Lower-case hexadecimal SHA-256 of the content.
    QString sha256;
    // The distant past when it could not be read.
    QDateTime mtime;
    bool operator==(const MemeSyncLocalFile&) const = default;
};

// One step of a plan.
struct MemeSyncAction {
    enum class Kind { push, pull, deleteLocal, deleteRemote };
    Kind kind = Kind::push;
    QString folder;
    QString filename;
    bool operator==(const MemeSyncAction&) const = default;
};

// The version of a file when both sides last agreed.
struct MemeSyncMark {
    QString sha256;
    QDateTime mtime;

    static MemeSyncMark fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSyncMark&) const = default;
};

// memesync.json; every key may be missing.
struct MemeSyncState {
    std::optional<QDateTime> lastSyncAt;
    std::optional<QString> lastError;
    QMap<QString, MemeSyncMark> marks;
    int fileCount = 0;
    bool backupOptInOff = false;
    // The account the marks were agreed with; marks of another account are never acted on.
    std::optional<QString> accountID;

    static MemeSyncState fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSyncState&) const = default;
};

} // namespace wobblefen
