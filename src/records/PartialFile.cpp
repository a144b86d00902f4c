#include "records/PartialFile.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen::PartialFile {

namespace {

// A write whose temporary file a sweep took before it was locked starts over with a new one.
constexpr int kAttempts = 4;

// What marks a temporaries folder as the app's: a note of exactly these bytes in it, which also
// tells a person who finds the folder what it is.
const QByteArray& markText() {
    static const QByteArray text(
        "Wobblefen writes files here before it moves them into place. What an interrupted "
        "write left here goes when Wobblefen next starts.\n");
    return text;
}

int openNoFollow(const QByteArray& native, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether `folder` is a real folder holding the mark, or one holding nothing but a mark of no or
// partial text (as a write killed while making it leaves), or something else. Its owner is not asked:
// network filesystems may show any owner.
enum class Folder { ours, adoptable, other, missing };

Folder examine(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT ? Folder::missing : Folder::other;
    if (!S_ISDIR(info.st_mode))
        return Folder::other;
    const QByteArray mark = QFile::encodeName(folder + u'/' + markName());
    const int fd = openNoFollow(mark, O_RDONLY | O_NONBLOCK);
    QByteArray read;
    bool regular = false;
    if (fd >= 0) {
        struct stat opened {};
        regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
        if (regular) {
            read.resize(markText().size() + 1);
            qsizetype got = 0;
            for (;;) {
                const ssize_t n = ::read(fd, read.data() + got, size_t(read.size() - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
                if (got == read.size())
                    break;
            }
            read.truncate(got);
        }
        ::close(fd);
    }
    if (regular && read == markText())
        return Folder::ours;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const bool onlyAPartialMark =
        entries.isEmpty() || (entries == QStringList{markName()} && regular && markText().startsWith(read));
    return onlyAPartialMark ? Folder::adoptable : Folder::other;
}

bool writeMark(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder + u'/' + markName());
    const int fd = openNoFollow(native, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const QByteArray& text = markText();
    bool ok = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    // On disk before any temporary goes in, so a crash never leaves temporaries in an unmarked folder.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The temporaries folder beside `directory`'s files, made and marked when missing; or why there is
// none to use.
std::optional<QString> temporariesFolder(const QString& directory, QString* why) {
    const QString folder = directory + u'/' + temporariesFolderName();
    switch (examine(folder)) {
    case Folder::ours:
        return folder;
    case Folder::missing:
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            *why = qt_error_string(errno);
            return std::nullopt;
        }
        // Another write may have made it meanwhile; whatever is there now must be a folder of ours.
        if (const Folder now = examine(folder); now == Folder::ours)
            return folder;
        else if (now != Folder::adoptable) {
            *why = QStringLiteral("something else took its name");
            return std::nullopt;
        }
        break;
    case Folder::adoptable:
        break;
    case Folder::other:
        *why = QStringLiteral("it is not a folder of Wobblefen's");
        return std::nullopt;
    }
    if (!writeMark(folder)) {
        *why = qt_error_string(errno);
        return std::nullopt;
    }
    return folder;
}

// Says once a run, for each folder, that its writes go beside their targets.
void logWritingBeside(const QString& folder, const QString& why) {
    static QMutex mutex;
    static QSet<QString> said;
    const QMutexLocker locker(&mutex);
    if (said.contains(folder))
        return;
    said.insert(folder);
    rurezLog(QStringLiteral("writing temporary files beside their targets, not in %1").arg(folder), why);
}

bool lock(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

enum class Removal { removed, held, undecided };

// Removes `path` when no live write holds it and it is still the file that was opened. Where the
// filesystem refuses the lock, nothing tells a live write from a dead one: the file stays.
Removal removeUnheld(const QString& path, QString* why) {
    const QByteArray native = QFile::encodeName(path);
    // Open for writing where allowed: an NFS client grants an exclusive lock only on such a file. It
    // writes nothing.
    int fd = openNoFollow(native, O_RDWR | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = openNoFollow(native, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return Removal::undecided;
    }
    Removal result = Removal::undecided;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        *why = QStringLiteral("it is not a file");
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            result = Removal::held;
        else
            *why = QStringLiteral("no lock tells whether a write still holds it: ") + qt_error_string(errno);
    } else if (::lstat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
               named.st_ino == opened.st_ino) {
        if (::unlink(native.constData()) == 0)
            result = Removal::removed;
        else
            *why = qt_error_string(errno);
    }
    ::close(fd);
    return result;
}

int sweepFolder(const QString& folder, const std::function<bool(const QString&)>& take) {
    int removed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !take(entry.fileName()))
            continue;
        QString why;
        switch (removeUnheld(entry.filePath(), &why)) {
        case Removal::removed:
            rurezLog(
                QStringLiteral("removed %1, left by a write that was interrupted").arg(entry.filePath()));
            ++removed;
            break;
        case Removal::held:
            break;
        case Removal::undecided:
            rurezLog(
                QStringLiteral("left %1, which an interrupted write may have left").arg(entry.filePath()),
                why);
            break;
        }
    }
    return removed;
}

// The leftovers in the marked temporaries folder of `directory`, if it has one.
int sweepTemporaries(const QString& directory) {
    const QString folder = directory + u'/' + temporariesFolderName();
    if (examine(folder) != Folder::ours)
        return 0;
    return sweepFolder(folder, [](const QString& name) { return name != markName(); });
}

// Whether a name that an earlier build's write may have left in the app's own folder is one: those
// writes filled six places with random letters of both cases, while a person's copy ends in a word
// ("backup", "BACKUP", "Backup"), which a random name is too only now and then, and then stays.
bool formerLeftoverName(const QString& name) {
    static const QRegularExpression former(
        QStringLiteral("^(?:\\..+\\.saving-([A-Za-z]{6})|.+\\.json\\.([A-Za-z]{6}))$"));
    const QRegularExpressionMatch match = former.match(name);
    if (!match.hasMatch())
        return false;
    const QString letters = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    const QString lower = letters.toLower();
    const QString capitalised = lower.left(1).toUpper() + lower.mid(1);
    return letters != lower && letters != letters.toUpper() && letters != capitalised;
}

// One folder as a filesystem knows it, whatever path led to it.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

size_t qHash(const FolderIdentity& folder, size_t seed = 0) {
    return qHashMulti(seed, quint64(folder.device), quint64(folder.inode));
}

std::optional<FolderIdentity> folderIdentity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderIdentity{info.st_dev, info.st_ino};
}

// The folder a link at `path` leads to, through any chain of links.
QString linkTargetFolder(const QFileInfo& link) {
    const QString target = link.canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

} // namespace

QString temporariesFolderName() {
    return QStringLiteral(".wobblefen-unfinished");
}

QString markName() {
    return QStringLiteral("ABOUT");
}

std::optional<Failure> replace(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QString directory = info.absolutePath();
    const QString beside =
        directory + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saving-XXXXXX");
    QString why;
    const std::optional<QString> folder = temporariesFolder(directory, &why);
    if (!folder)
        logWritingBeside(directory + u'/' + temporariesFolderName(), why);
    QString temporaryTemplate =
        folder ? *folder + u'/' + info.fileName() + QStringLiteral(".XXXXXX") : beside;
    for (int attempt = 1;; ++attempt) {
        // Where the file system allows, the file has no name until it is whole (fileName() below
        // gives it one); otherwise it has one from here on.
        QTemporaryFile temporary(temporaryTemplate);
        if (!temporary.open()) {
            if (temporaryTemplate == beside)
                return Failure{Failure::Step::open, temporary.errorString()};
            // A temporaries folder of ours that takes no file (made unwritable, out of inodes).
            logWritingBeside(*folder, temporary.errorString());
            temporaryTemplate = beside;
            --attempt;
            continue;
        }
        // Locked before anything is written, so no sweep takes it from here on. A filesystem that
        // refuses locks (NFS without a lock service, some FUSE filesystems) only leaves the file
        // unlocked, and a sweep then leaves it alone.
        lock(int(temporary.handle()));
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

int sweep(const QString& directory, const SweepScope& scope) {
    // Folder by folder, nearest first, so that a folder reached both directly and through a link is
    // looked into as deep as the nearer way allows; each folder once, so that links in a ring end.
    struct Place {
        QString path;
        int depth;
        // The linked folder or one below it, where links are followed.
        bool followsLinks;
    };
    QSet<FolderIdentity> swept;
    int removed = 0;
    const auto sweepOnce = [&](const QString& folder) {
        const std::optional<FolderIdentity> identity = folderIdentity(folder);
        if (!identity || swept.contains(*identity))
            return false;
        swept.insert(*identity);
        removed += sweepTemporaries(folder);
        return true;
    };
    // A file saved through a link has its temporary beside the link's target: a data file linked
    // elsewhere, or a memes folder's manifest. Those folders are swept last, and not looked into.
    QStringList linkTargets;
    std::deque<Place> places{{directory, scope.depth, false}};
    while (!places.empty()) {
        const Place place = places.front();
        places.pop_front();
        if (!sweepOnce(place.path))
            continue;
        const bool top = place.path == directory;
        if (top || place.followsLinks) {
            const QFileInfoList files =
                QDir(place.path)
                    .entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo& entry : files) {
                if (entry.isSymLink() && (top || scope.filesSavedThroughLinks.contains(entry.fileName())))
                    linkTargets << linkTargetFolder(entry);
            }
        }
        if (place.depth <= 0)
            continue;
        const QFileInfoList folders =
            QDir(place.path).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : folders) {
            const QString name = entry.fileName();
            const bool followsLinks =
                place.followsLinks || (top && !scope.linkedFolder.isEmpty() && name == scope.linkedFolder);
            if ((entry.isSymLink() && !followsLinks) || name == temporariesFolderName())
                continue;
            places.push_back({entry.filePath(), place.depth - 1, followsLinks});
            if (top && !entry.isSymLink() && !scope.formerNamesFolder.isEmpty() &&
                name == scope.formerNamesFolder) {
                // Earlier builds wrote their temporaries beside the target; in this folder of the app's
                // own no person names a file, so their names alone say whose they are.
                removed += sweepFolder(entry.filePath(), &formerLeftoverName);
            }
        }
    }
    for (const QString& folder : std::as_const(linkTargets)) {
        if (!folder.isEmpty())
            sweepOnce(folder);
    }
    return removed;
}

} // namespace wobblefen::PartialFile
