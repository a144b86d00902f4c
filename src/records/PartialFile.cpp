#include "records/PartialFile.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen::PartialFile {

namespace {

// A write whose temporary file a sweep took before it was locked starts over with a new one.
constexpr int kAttempts = 4;

int lockWaiting(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result;
}

// QTemporaryFile fills "XXXXXX" with letters of both cases.
bool readsAsWord(const QString& letters) {
    const QString rest = letters.mid(1);
    return letters == letters.toLower() || letters == letters.toUpper() ||
           (letters.at(0).isUpper() && rest == rest.toLower());
}

// Removes `path` when no live write holds it and it is still the file that was opened.
bool removeUnheld(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

QString savingTemplate(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saving-XXXXXX");
}

QString downloadTemplate(const QString& path) {
    // Hidden, so that neither the library nor the backup takes a leftover for a meme.
    return QFileInfo(path).absolutePath() + QStringLiteral("/.download-XXXXXX");
}

std::optional<Failure> replace(const QString& path, const QByteArray& bytes,
                               const QString& temporaryTemplate) {
    for (int attempt = 1;; ++attempt) {
        // Where the file system allows, the file has no name until it is whole (fileName() below
        // gives it one); otherwise it has one from here on.
        QTemporaryFile temporary(temporaryTemplate);
        if (!temporary.open())
            return Failure{Failure::Step::open, temporary.errorString()};
        // Locked before anything is written, so no sweep takes it from here on.
        if (lockWaiting(int(temporary.handle())) != 0)
            return Failure{Failure::Step::open, qt_error_string(errno)};
        if (temporary.write(bytes) != bytes.size() || !temporary.flush())
            return Failure{Failure::Step::write, temporary.errorString()};
        // On disk before the name points at it: a crash leaves the old file or the whole new one.
        if (::fsync(int(temporary.handle())) != 0)
            return Failure{Failure::Step::write, qt_error_string(errno)};
        const QString name = temporary.fileName();
        const QByteArray from = QFile::encodeName(name);
        // A sweep that took a named file between its creation and the lock left it nameless:
        // the write starts over.
        struct stat opened {};
        struct stat named {};
        if (name.isEmpty() || ::fstat(int(temporary.handle()), &opened) != 0 ||
            ::lstat(from.constData(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            if (attempt < kAttempts)
                continue;
            return Failure{Failure::Step::write, QStringLiteral("the temporary file was removed")};
        }
        const QByteArray to = QFile::encodeName(path);
        // rename() replaces a link at `path` rather than writing through it.
        if (std::rename(from.constData(), to.constData()) != 0)
            return Failure{Failure::Step::replace, qt_error_string(errno)};
        temporary.setAutoRemove(false);
        return std::nullopt;
    }
}

bool isLeftover(const QString& directory, const QString& name, bool formerSaveNames) {
    static const QRegularExpression ours(QStringLiteral("^(?:\\.download-|\\..+\\.saving-)[A-Za-z]{6}$"));
    if (ours.match(name).hasMatch())
        return true;
    if (!formerSaveNames)
        return false;
    static const QRegularExpression former(QStringLiteral("^(.+\\.json)\\.([A-Za-z]{6})$"));
    const QRegularExpressionMatch match = former.match(name);
    if (!match.hasMatch() || readsAsWord(match.captured(2)))
        return false;
    const QFileInfo store(directory + u'/' + match.captured(1));
    return store.isFile() && !store.isSymLink();
}

int sweep(const QString& directory, int depth, bool formerSaveNames, const QString& peoplesFolder) {
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (depth > 0)
                removed +=
                    sweep(entry.filePath(), depth - 1,
                          formerSaveNames && (peoplesFolder.isEmpty() || entry.fileName() != peoplesFolder));
            continue;
        }
        if (!isLeftover(directory, entry.fileName(), formerSaveNames) || !removeUnheld(entry.filePath()))
            continue;
        rurezLog(QStringLiteral("removed %1, left by a write that was interrupted").arg(entry.filePath()));
        ++removed;
    }
    return removed;
}

} // namespace wobblefen::PartialFile
