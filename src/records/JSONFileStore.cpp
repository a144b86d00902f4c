#include "records/JSONFileStore.h"

#include "core/Log.h"
#include "core/PrivateFolder.h"
#include "records/PartialFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen {

namespace {

int& readFailureForTesting() {
    static int errorNumber = 0;
    return errorNumber;
}

struct SaveFailureObservers {
    QMutex mutex;
    QMap<int, JSONFileStore::SaveFailureObserver> observers;
    int nextKey = 1;
};

SaveFailureObservers& saveFailureObservers() {
    static SaveFailureObservers observers;
    return observers;
}

// As many links as a save follows before it takes the chain for a ring.
constexpr int kMaxLinksFollowed = 128;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Whether following the links from `path` comes back to a link already passed: only such a ring
// leads to no file. The system refuses any chain longer than it follows (40 links on Linux) with
// the same error, though a long chain may end at a real file that a save would then write through.
bool linksComeBackAround(const QString& path) {
    std::set<std::pair<dev_t, ino_t>> passed;
    QString current = path;
    for (;;) {
        const QByteArray native = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return false;
        if (!passed.insert({info.st_dev, info.st_ino}).second)
            return true;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            return false;
        target.truncate(qsizetype(length));
        const QString next = QFile::decodeName(target);
        // Not cleaned: ".." after a linked folder is for the system to resolve.
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).path() + u'/' + next;
    }
}

QString genericDataBase() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

QString JSONFileStore::fileName() const {
    return QFileInfo(m_path).fileName();
}

void JSONFileStore::setReadFailureForTesting(int errorNumber) {
    readFailureForTesting() = errorNumber;
}

std::optional<QByteArray> JSONFileStore::readBytes() const {
    const auto unreadable = [this](const QString& reason) -> std::optional<QByteArray> {
        m_guardingUnreadFile = true;
        rurezLog(QStringLiteral("unreadable store %1 left in place").arg(fileName()), reason);
        return std::nullopt;
    };
    const auto tooLarge = [this]() -> std::optional<QByteArray> {
        m_guardingUnreadFile = false;
        moveAside(QStringLiteral("file is larger than %1 bytes").arg(m_maxFileBytes));
        return std::nullopt;
    };

    int openError = readFailureForTesting();
    int fd = -1;
    if (openError == 0) {
        // Non-blocking so that a FIFO in the file's place cannot hang the load; it is refused below.
        const QByteArray native = QFile::encodeName(m_path);
        do {
            fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            openError = errno;
    }
    // Only a file that is not there is a fresh start; any other failure may hide the user's data.
    // (A part of the path that is not a folder also means no file can be there, and a ring of links
    // leads to no file at all: like a dangling link it holds nothing, and the next save puts the
    // file in its place. A chain too long to follow is not such a ring.)
    const bool ring = openError == ELOOP && linksComeBackAround(m_path);
    if (openError == ENOENT || openError == ENOTDIR || ring) {
        m_guardingUnreadFile = false;
        m_replacingLoopingLink = ring;
        return std::nullopt;
    }
    m_replacingLoopingLink = false;
    if (openError != 0)
        return unreadable(qt_error_string(openError));

    const Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return unreadable(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        return unreadable(QStringLiteral("not a regular file"));
    if (info.st_size > m_maxFileBytes)
        return tooLarge();

    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(qt_error_string(errno));
        if (n == 0)
            break;
        // The file may have grown since it was measured.
        if (bytes.size() + n > m_maxFileBytes)
            return tooLarge();
        bytes.append(chunk, qsizetype(n));
    }
    m_guardingUnreadFile = false;
    return bytes;
}

int JSONFileStore::addSaveFailureObserver(SaveFailureObserver observer) {
    SaveFailureObservers& all = saveFailureObservers();
    const QMutexLocker locker(&all.mutex);
    const int key = all.nextKey++;
    all.observers.insert(key, std::move(observer));
    return key;
}

void JSONFileStore::removeSaveFailureObserver(int key) {
    SaveFailureObservers& all = saveFailureObservers();
    const QMutexLocker locker(&all.mutex);
    all.observers.remove(key);
}

void JSONFileStore::reportSaveFailure(const QString& what, const QString& error) {
    rurezLog(QStringLiteral("failed to persist ") + what, error);
    SaveFailureObservers& all = saveFailureObservers();
    const QMutexLocker locker(&all.mutex);
    for (const SaveFailureObserver& observer : std::as_const(all.observers))
        observer(what, error);
}

void JSONFileStore::ensureDirectory(const QString& directory) {
    ensurePrivateFolder(directory);
}

void JSONFileStore::writeBytes(const QByteArray& bytes) const {
    if (m_guardingUnreadFile)
        throw FileError(QStringLiteral("not replacing %1, which could not be read").arg(fileName()));
    ensureDirectory(QFileInfo(m_path).absolutePath());
    // A link is written through to the file it leads to; a ring of links that leads to none is
    // replaced by the file.
    QString target = m_path;
    QFileInfo link(m_path);
    if (link.isSymLink()) {
        int depth = kMaxLinksFollowed;
        while (--depth > 0 && link.isSymLink())
            link.setFile(link.symLinkTarget());
        if (depth > 0)
            target = link.filePath();
    }
    const QFileInfo existing(target);
    if (existing.exists() && !existing.isWritable())
        throw FileError(QStringLiteral("could not open %1: the file is not writable").arg(fileName()));
    if (const auto failure = PartialFile::replace(target, bytes)) {
        const QString step = failure->step == PartialFile::Failure::Step::open    ? QStringLiteral("open")
                             : failure->step == PartialFile::Failure::Step::write ? QStringLiteral("write")
                                                                                  : QStringLiteral("replace");
        throw FileError(QStringLiteral("could not %1 %2: %3").arg(step, fileName(), failure->reason));
    }
    if (m_replacingLoopingLink) {
        m_replacingLoopingLink = false;
        rurezLog(QStringLiteral("store %1 was a link that loops; replaced by the file").arg(fileName()));
    }
}

void JSONFileStore::moveAside(const QString& reason) const {
    const QDateTime now = m_clock->now();
    const QString base = m_path + QStringLiteral(".corrupt-") + fileTimestamp(now);
    // Never leave an undecodable file where the next save would overwrite it: take a free name.
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    if (QFile::rename(m_path, target)) {
        // The sweep of old set-aside files ages them from now, not from their content's time.
        QFile moved(target);
        if (moved.open(QIODevice::ReadWrite))
            moved.setFileTime(now, QFileDevice::FileModificationTime);
    } else if (QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink()) {
        // Still in the store's place: a save would destroy it, so saves wait for a load that works.
        m_guardingUnreadFile = true;
    }
    rurezLog(QStringLiteral("corrupt store %1 moved to %2: %3")
                 .arg(fileName(), QFileInfo(target).fileName(), reason));
}

void JSONFileStore::remove() const {
    QFile::remove(m_path);
}

QString JSONFileStore::defaultDirectory() {
    return genericDataBase() + QStringLiteral("/Wobblefen");
}

void JSONFileStore::migrateLegacyDefaultDirectory(const QString& base) {
    const QString root = base.isEmpty() ? genericDataBase() : base;
    const QString former = root + QStringLiteral("/TarvoRurez");
    const QString current = root + QStringLiteral("/Wobblefen");
    const QFileInfo formerInfo(former);
    if (!formerInfo.isDir() || formerInfo.isSymLink())
        return;
    if (QFileInfo::exists(current) || QFileInfo(current).isSymLink())
        return;
    if (!QDir().rename(former, current))
        rurezLog(QStringLiteral("legacy data directory migration failed"),
                 QStringLiteral("could not move %1 to %2").arg(former, current));
}

} // namespace wobblefen
