#pragma once

#include "memory/MigrationReport.h"
#include "records/ChatMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace wobblefen {

class DailySessionStore;

// Brings data of older installations along at start-up and clears away old backup copies.
namespace MemoryMigration {

inline constexpr int kCurrentMemorySchemaVersion = 2;
inline constexpr int kBackupRetentionDays = 30;

// The file operations the migration uses; tests substitute ones that fail.
class FileOperations {
public:
    struct Entry {
        QString path;
        std::optional<QDateTime> modified;
    };

    virtual ~FileOperations() = default;
    virtual std::optional<QByteArray> readAll(const QString& path) const;
    // Copies byte for byte and gives the copy the modification time `copiedAt`. Throws FileError,
    // also when `to` exists already.
    virtual void copy(const QString& from, const QString& to, const QDateTime& copiedAt) const;
    // The folder's entries one level deep, hidden ones included; nothing when it cannot be listed.
    virtual std::optional<QList<Entry>> entries(const QString& directory) const;
    // Removes a file, or a folder with its contents.
    virtual bool remove(const QString& path) const;
};

const FileOperations& systemFileOperations();

// Backs up a memory.json older than the current schema as "memory.v<N>-backup-<time>.json" and
// reports what it held. The file itself is converted by the memory store's lenient reading.
MigrationReport run(const QString& directory, const FileOperations& files, const QDateTime& now);

// Deletes backup litter older than `olderThanDays` days; returns how many entries went.
int sweepBackupLitter(const QString& directory, const FileOperations& files, const QDateTime& now,
                      int olderThanDays);

// Set-aside, sync-backup and memory-backup copies, told by their name alone.
bool isBackupLitter(const QString& name);

// When there is no daily session yet, turns chat from before daily sessions (`history`, oldest
// first) into one imported session; without chat it starts today's session. True when it handed
// an imported session to the store.
bool adoptLegacyChatIfNeeded(DailySessionStore& sessions, const QList<ChatMessage>& history,
                             const QDateTime& now, const QTimeZone& zone);

} // namespace MemoryMigration
} // namespace wobblefen
