#include "memory/MemoryMigration.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/SessionBoundary.h"
#include "core/Uuid.h"
#include "memory/DailySessionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace wobblefen::MemoryMigration {

// ---- File operations -------------------------------------------------------------------------

std::optional<QByteArray> FileOperations::readAll(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void FileOperations::copy(const QString& from, const QString& to, const QDateTime& copiedAt) const {
    QFile source(from);
    if (!source.copy(to)) {
        throw FileError(QStringLiteral("could not copy %1 to %2: %3")
                            .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(), source.errorString()));
    }
    // QFile::copy keeps the source's mode, and an older install may have left that readable to others.
    QFile copied(to);
    copied.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The copy ages from the moment it was made, not from the content's last change.
    if (copied.open(QIODevice::ReadWrite))
        copied.setFileTime(copiedAt, QFileDevice::FileModificationTime);
}

std::optional<QList<FileOperations::Entry>> FileOperations::entries(const QString& directory) const {
    const QDir dir(directory);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QList<Entry> found;
    const auto infos = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : infos) {
        const QDateTime modified = info.lastModified();
        found << Entry{info.filePath(), modified.isValid() ? std::optional(modified) : std::nullopt};
    }
    return found;
}

bool FileOperations::remove(const QString& path) const {
    const QFileInfo info(path);
    // A link goes by itself; what it points at stays.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

const FileOperations& systemFileOperations() {
    static const FileOperations operations;
    return operations;
}

// ---- Memory file backup ----------------------------------------------------------------------

namespace {

const QString kMemoryFile = QStringLiteral("memory.json");

// Elements of `value` when it is an array of objects only, else 0.
int objectCount(const QJsonValue& value) {
    if (!value.isArray())
        return 0;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return 0;
    }
    return int(array.size());
}

// The schema version of an old memory file: 1 unless "version" holds a whole number.
qint64 memoryVersion(const QJsonObject& root) {
    const QJsonValue value = root.value(QStringLiteral("version"));
    if (!value.isDouble())
        return 1;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 1;
    // Beyond this a whole number says no more than whether it is current.
    return qint64(std::clamp(number, -9.0e15, 9.0e15));
}

} // namespace

MigrationReport run(const QString& directory, const FileOperations& files, const QDateTime& now) {
    MigrationReport report;
    const QString memoryPath = QDir(directory).filePath(kMemoryFile);
    const auto bytes = files.readAll(memoryPath);
    if (!bytes)
        return report;
    QJsonObject root;
    try {
        const QJsonValue document = decodeJsonDocument(*bytes);
        if (!document.isObject())
            return report;
        root = document.toObject();
    } catch (const Error&) {
        return report;
    }
    const qint64 version = memoryVersion(root);
    if (version >= kCurrentMemorySchemaVersion)
        return report;

    const QString backupName =
        QStringLiteral("memory.v%1-backup-%2.json").arg(version).arg(fileTimestamp(now));
    const QString backupPath = QDir(directory).filePath(backupName);
    try {
        files.copy(memoryPath, backupPath, now);
        report.memoryBackedUp = true;
        report.memoryBackupPath = backupPath;
    } catch (const Error& e) {
        rurezLog(QStringLiteral("migration backup failed (continuing with lenient decode)"), e.description());
    }
    report.notesPreserved = objectCount(root.value(QStringLiteral("notes")));
    report.patternsPreserved = objectCount(root.value(QStringLiteral("patterns")));
    rurezLog(QStringLiteral("migrating memory.json v%1 \u2192 v%2; backup at %3")
                 .arg(version)
                 .arg(kCurrentMemorySchemaVersion)
                 .arg(backupName));
    report.memoryMigratedFromVersion = version;
    return report;
}

// ---- Backup litter ---------------------------------------------------------------------------

bool isBackupLitter(const QString& name) {
    if (name.contains(QStringLiteral(".corrupt-")) || name.contains(QStringLiteral(".sync-backup-")))
        return true;
    return name.startsWith(QStringLiteral("memory.v")) && name.contains(QStringLiteral("-backup-"));
}

namespace {

// The moment a copy was made, from the stamp its maker put after the marker in its name
// ("settings.json.corrupt-2025-03-07T10-15-00Z", "memory.v1-backup-2025-03-07T10-15-00Z.json").
std::optional<QDateTime> stampInName(const QString& name) {
    static const QRegularExpression stamp(QStringLiteral(
        "(?:\\.corrupt-|\\.sync-backup-|-backup-)(\\d{4}-\\d{2}-\\d{2})T(\\d{2})-(\\d{2})-(\\d{2})Z"));
    const QRegularExpressionMatch match = stamp.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return parseIsoDateStrict(
        QStringLiteral("%1T%2:%3:%4Z")
            .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4)));
}

} // namespace

int sweepBackupLitter(const QString& directory, const FileOperations& files, const QDateTime& now,
                      int olderThanDays) {
    const QDateTime cutoff = now.addSecs(-qint64(olderThanDays) * 86400);
    const auto entries = files.entries(directory);
    if (!entries)
        return 0;
    int removed = 0;
    for (const FileOperations::Entry& entry : *entries) {
        const QString name = QFileInfo(entry.path).fileName();
        if (!isBackupLitter(name))
            continue;
        // A copy ages from when it was made. Its modification time may still be that of the
        // content it preserves (a file set aside keeps it), so the stamp in the name comes first.
        std::optional<QDateTime> madeAt = stampInName(name);
        if (!madeAt)
            madeAt = entry.modified;
        if (!madeAt || !(*madeAt < cutoff))
            continue;
        if (files.remove(entry.path))
            ++removed;
    }
    return removed;
}

// ---- Chat from before daily sessions ---------------------------------------------------------

bool adoptLegacyChatIfNeeded(DailySessionStore& sessions, const QList<ChatMessage>& history,
                             const QDateTime& now, const QTimeZone& zone) {
    if (!sessions.sessions().isEmpty())
        return false;
    if (history.isEmpty()) {
        sessions.ensureActiveSession(now, zone);
        return false;
    }
    DailySession session;
    session.id = newUuid();
    session.dayKey = SessionBoundary::dayKey(history.first().timestamp, zone);
    session.startedAt = history.first().timestamp;
    session.lastActivityAt = history.last().timestamp;
    session.turnCount = history.size();
    session.isImported = true;
    sessions.adoptImportedSession(session);
    return true;
}

} // namespace wobblefen::MemoryMigration
