#include "account/SyncFiles.h"

#include "core/Json.h"
#include "records/JSONFileStore.h"
#include "wire/SyncNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen::SyncFiles {

QString stagingFolder(const QString& directory) {
    return QDir(directory).filePath(QStringLiteral(".sync-pending"));
}

QString stagedPath(const QString& directory, const QString& name) {
    return QDir(stagingFolder(directory)).filePath(name);
}

QString livePath(const QString& directory, const QString& name) {
    return QDir(directory).filePath(name);
}

QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

std::optional<QDateTime> modificationDate(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    return modified.toUTC();
}

SyncLogic::FileDates localFiles(const QString& directory) {
    SyncLogic::FileDates dates;
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : SyncLogic::syncableFiles(names))
        dates.insert(name, modificationDate(livePath(directory, name)).value_or(distantPast()));
    return dates;
}

FileRead readFile(const QString& path, qint64 maxBytes) {
    FileRead result;
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    // Non-blocking, so that a FIFO in a data file's place cannot hang the read; it is refused below.
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return result;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return result;
    }
    result.size = qint64(info.st_size);
    if (result.size > maxBytes) {
        result.tooLarge = true;
        ::close(fd);
        return result;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(result.size));
    char chunk[64 * 1024];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        bytes.append(chunk, qsizetype(n));
        // The file may have grown since it was measured.
        if (bytes.size() > maxBytes) {
            result.size = bytes.size();
            result.tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (!failed && !result.tooLarge) {
        result.size = bytes.size();
        result.bytes = std::move(bytes);
    }
    return result;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QMap<QString, QString> digests(const QString& directory, const QStringList& names) {
    QMap<QString, QString> found;
    for (const QString& name : names) {
        const FileRead file = readFile(livePath(directory, name), SyncNames::kMaxDataFileBytes);
        if (file.bytes)
            found.insert(name, sha256Hex(*file.bytes));
    }
    return found;
}

bool holdsBytes(const QString& path, const QByteArray& bytes) {
    const FileRead live = readFile(path, bytes.size());
    return live.bytes && *live.bytes == bytes;
}

std::optional<QString> stagePull(const QString& directory, const QString& name, const QByteArray& data) {
    try {
        JSONFileStore(stagedPath(directory, name)).writeBytes(data);
    } catch (const Error& e) {
        return e.description();
    }
    return std::nullopt;
}

void removeStagedPull(const QString& directory, const QString& name) {
    QFile::remove(stagedPath(directory, name));
}

SyncLogic::PendingPullResolution pendingResolution(const QString& directory, const QString& name,
                                                   const QDateTime& stagedAt) {
    const FileRead staged = readFile(stagedPath(directory, name), SyncNames::kMaxDataFileBytes);
    if (!staged.bytes)
        return SyncLogic::PendingPullResolution::discardStaged;
    const QString live = livePath(directory, name);
    return SyncLogic::resolvePendingPull(modificationDate(live), stagedAt, holdsBytes(live, *staged.bytes));
}

bool changedSince(const QString& path, const QDateTime& at) {
    const std::optional<QDateTime> date = modificationDate(path);
    return date && *date > at;
}

QMap<QString, Recheck> recheckPendingPulls(const QString& directory,
                                           const QMap<QString, QDateTime>& pending) {
    QMap<QString, Recheck> rechecks;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        Recheck recheck{pendingResolution(directory, it.key(), it.value())};
        if (recheck.resolution != SyncLogic::PendingPullResolution::applyStaged)
            removeStagedPull(directory, it.key());
        recheck.changedHere = recheck.resolution == SyncLogic::PendingPullResolution::discardStaged &&
                              changedSince(livePath(directory, it.key()), it.value());
        rechecks.insert(it.key(), recheck);
    }
    return rechecks;
}

} // namespace wobblefen::SyncFiles
