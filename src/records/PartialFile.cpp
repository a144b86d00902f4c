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
#include <utility>
#include <vector>

#include <dirent.h>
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

// Whether `fd` is a regular file, and what it holds, up to one byte past the mark's text.
bool readMark(int fd, QByteArray* read) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    read->resize(markText().size() + 1);
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, read->data() + got, size_t(read->size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
        if (got == read->size())
            break;
    }
    read->truncate(got);
    return true;
}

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
        regular = readMark(fd, &read);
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

// A folder opened as itself, the handle closed when it goes. The sweep works inside such a handle, so
// that a folder swapped for a link while it runs costs nothing of what the link leads to.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : m_fd(fd) {}
    FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~FolderHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The folder `name` in `parent` (or the path `name`, where `parent` is AT_FDCWD); a link there is
// followed only where asked.
FolderHandle openFolder(int parent, const QByteArray& name, bool followLink) {
    int fd = -1;
    do {
        fd = ::openat(parent, name.constData(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    return FolderHandle(fd);
}

// Whether the open folder `folder` holds the mark.
bool marked(int folder) {
    int fd = -1;
    do {
        fd = ::openat(folder, QFile::encodeName(markName()).constData(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    QByteArray read;
    const bool regular = readMark(fd, &read);
    ::close(fd);
    return regular && read == markText();
}

// The names in the open folder `folder`, each with its type as the listing gives it (DT_UNKNOWN
// where the filesystem does not say); with `foldersAndLinks`, no name listed as a file of another
// kind, so that a folder of many memes costs its listing alone.
std::vector<std::pair<QByteArray, unsigned char>> entriesOf(int folder, bool foldersAndLinks = false) {
    std::vector<std::pair<QByteArray, unsigned char>> entries;
    const int listing = ::dup(folder);
    if (listing < 0)
        return entries;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (foldersAndLinks && entry->d_type != DT_DIR && entry->d_type != DT_LNK &&
            entry->d_type != DT_UNKNOWN)
            continue;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.emplace_back(name, entry->d_type);
    }
    ::closedir(dir);
    return entries;
}

// The type of `name` in `folder` itself, a link not followed.
unsigned char typeOf(int folder, const QByteArray& name, unsigned char listed) {
    if (listed != DT_UNKNOWN)
        return listed;
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
}

// Removes `name` from the open folder `folder` when no live write holds it and it is still the file
// that was opened. Where the filesystem refuses the lock, nothing tells a live write from a dead one:
// the file stays.
Removal removeUnheld(int folder, const QByteArray& name, QString* why) {
    const auto openIn = [&](int flags) {
        int fd = -1;
        do {
            fd = ::openat(folder, name.constData(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Open for writing where allowed: an NFS client grants an exclusive lock only on such a file. It
    // writes nothing.
    int fd = openIn(O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = openIn(O_RDONLY);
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
    } else if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        if (::unlinkat(folder, name.constData(), 0) == 0)
            result = Removal::removed;
        else
            *why = qt_error_string(errno);
    }
    ::close(fd);
    return result;
}

// Removes the unheld files that `take` names from the open folder `folder`, shown as `path`.
int sweepFolder(const QString& path, int folder, const std::function<bool(const QString&)>& take) {
    int removed = 0;
    for (const auto& [native, listed] : entriesOf(folder)) {
        const unsigned char type = typeOf(folder, native, listed);
        const QString name = QFile::decodeName(native);
        if (type == DT_DIR || type == DT_LNK || !take(name))
            continue;
        const QString shown = path + u'/' + name;
        QString why;
        switch (removeUnheld(folder, native, &why)) {
        case Removal::removed:
            rurezLog(QStringLiteral("removed %1, left by a write that was interrupted").arg(shown));
            ++removed;
            break;
        case Removal::held:
            break;
        case Removal::undecided:
            rurezLog(QStringLiteral("left %1, which an interrupted write may have left").arg(shown), why);
            break;
        }
    }
    return removed;
}

// The leftovers in the marked temporaries folder of the open folder `directory`, if it has one.
int sweepTemporaries(const QString& path, int directory) {
    const FolderHandle folder = openFolder(directory, QFile::encodeName(temporariesFolderName()), false);
    if (!folder.valid() || !marked(folder.fd()))
        return 0;
    return sweepFolder(path + u'/' + temporariesFolderName(), folder.fd(),
                       [](const QString& name) { return name != markName(); });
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
    // The folder at `path` opened, its temporaries swept; none where it was swept already.
    const auto sweepOnce = [&](const QString& path, bool followLink) {
        FolderHandle folder = openFolder(AT_FDCWD, QFile::encodeName(path), followLink);
        struct stat info {};
        if (!folder.valid() || ::fstat(folder.fd(), &info) != 0)
            return FolderHandle();
        const FolderIdentity identity{info.st_dev, info.st_ino};
        if (swept.contains(identity))
            return FolderHandle();
        swept.insert(identity);
        removed += sweepTemporaries(path, folder.fd());
        return folder;
    };
    // A file saved through a link has its temporary beside the link's target: a data file linked
    // elsewhere, or a memes folder's manifest. Those folders are swept last, and not looked into.
    QStringList linkTargets;
    const auto linkToAFile = [](int folder, const QByteArray& name) {
        struct stat target {};
        return ::fstatat(folder, name.constData(), &target, 0) == 0 && S_ISREG(target.st_mode);
    };
    std::deque<Place> places{{directory, scope.depth, false}};
    while (!places.empty()) {
        const Place place = places.front();
        places.pop_front();
        const bool top = place.path == directory;
        const FolderHandle folder = sweepOnce(place.path, top || place.followsLinks);
        if (!folder.valid())
            continue;
        // In a linked folder only the few names saved through links are asked for, so that a folder
        // of many memes costs no more than its listing below.
        if (place.followsLinks && !top) {
            for (const QString& name : scope.filesSavedThroughLinks) {
                const QByteArray native = QFile::encodeName(name);
                if (typeOf(folder.fd(), native, DT_UNKNOWN) == DT_LNK && linkToAFile(folder.fd(), native))
                    linkTargets << linkTargetFolder(QFileInfo(place.path + u'/' + name));
            }
        }
        if (!top && place.depth <= 0)
            continue;
        for (const auto& [native, listed] : entriesOf(folder.fd(), true)) {
            const unsigned char type = typeOf(folder.fd(), native, listed);
            const QString name = QFile::decodeName(native);
            if (top && type == DT_LNK && linkToAFile(folder.fd(), native))
                linkTargets << linkTargetFolder(QFileInfo(place.path + u'/' + name));
            if (place.depth <= 0 || name == temporariesFolderName())
                continue;
            const bool followsLinks =
                place.followsLinks || (top && !scope.linkedFolder.isEmpty() && name == scope.linkedFolder);
            if (type != DT_DIR && !(type == DT_LNK && followsLinks))
                continue;
            places.push_back({place.path + u'/' + name, place.depth - 1, followsLinks});
            if (top && type == DT_DIR && !scope.formerNamesFolder.isEmpty() &&
                name == scope.formerNamesFolder) {
                // Earlier builds wrote their temporaries beside the target; in this folder of the app's
                // own no person names a file, so their names alone say whose they are.
                const FolderHandle staging = openFolder(folder.fd(), native, false);
                if (staging.valid())
                    removed += sweepFolder(place.path + u'/' + name, staging.fd(), &formerLeftoverName);
            }
        }
    }
    for (const QString& folder : std::as_const(linkTargets)) {
        if (!folder.isEmpty())
            sweepOnce(folder, true);
    }
    return removed;
}

} // namespace wobblefen::PartialFile
