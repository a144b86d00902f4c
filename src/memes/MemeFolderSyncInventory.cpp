// MemeFolderSyncService: the memes folder as the backup sees it, read on a worker thread: its
// folders and files listed without following links, their digests, and where a backed-up name
// lives on disk. Community packs never take part.
#include "memes/MemeFolderSyncService.h"

#include "core/Log.h"
#include "memes/MemeLibraryConstants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace wobblefen {

namespace {

bool isCommunityName(const QString& name) {
    return name.compare(MemeLibraryConstants::communityDirectoryName(), Qt::CaseInsensitive) == 0;
}

// Paths whose reading fails on purpose (tests), with the errno to fail with.
struct ReadFailures {
    QMutex mutex;
    QHash<QString, int> byPath;
};

ReadFailures& readFailures() {
    static ReadFailures failures;
    return failures;
}

int injectedReadFailure(const QString& path) {
    ReadFailures& failures = readFailures();
    const QMutexLocker lock(&failures.mutex);
    if (failures.byPath.isEmpty())
        return 0;
    return failures.byPath.value(QDir::cleanPath(path), 0);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
    enum class Kind { folder, file, other, unknown };
    QString name;
    Kind kind = Kind::other;
};

// One level of a folder, without following links: a link is neither a folder nor a file here.
// `error` is the errno of a listing that failed (ENOENT or ENOTDIR: nothing is there).
struct Listing {
    QList<Entry> entries;
    int error = 0;
    bool isAbsent() const { return error == ENOENT || error == ENOTDIR; }
};

Listing listing(const QString& directory) {
    Listing result;
    if ((result.error = injectedReadFailure(directory)) != 0)
        return result;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(directory).constData()));
    if (!dir) {
        result.error = errno;
        return result;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            // A listing cut short is as unknown as one that never started.
            if (errno != 0) {
                result.error = errno;
                result.entries.clear();
            }
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        const Entry::Kind kind = type == DT_DIR       ? Entry::Kind::folder
                                 : type == DT_REG     ? Entry::Kind::file
                                 : type == DT_UNKNOWN ? Entry::Kind::unknown
                                                      : Entry::Kind::other;
        result.entries.append({QFile::decodeName(name), kind});
    }
    return result;
}

// The file's digest, streamed, or why it could not be read.
struct Digest {
    std::optional<QString> sha256;
    QString error;
};

Digest digestOf(const QString& path) {
    if (const int injected = injectedReadFailure(path))
        return {std::nullopt, qt_error_string(injected)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {std::nullopt, file.errorString()};
    return {QString::fromLatin1(hash.result().toHex()), {}};
}

void logUnread(const QString& what, const QString& reason) {
    rurezLog(QStringLiteral("meme sync leaving out unreadable ") + what, reason);
}

void addCandidate(MemeFolderSyncService::Inventory& inventory, const QString& path, const QString& folder,
                  const QString& filename) {
    if (!MemeSyncLogic::isValidComponent(folder) || !MemeSyncLogic::isValidComponent(filename)) {
        rurezLog(QStringLiteral("meme sync skipping ") + folder + u'/' + filename +
                 QStringLiteral(": name not syncable"));
        return;
    }
    const QString key = MemeSyncLogic::key(folder, filename);
    const Digest digest = digestOf(path);
    if (!digest.sha256) {
        inventory.unreadKeys.insert(key);
        logUnread(key, digest.error);
        return;
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    inventory.files.append({folder, filename, *digest.sha256,
                            modified.isValid() ? modified.toUTC() : MemeSyncLogic::distantPast()});
}

// The backed-up name of a file directly in the memes folder.
std::pair<QString, QString> topLevelName(const QString& name) {
    if (name == MemeSyncLogic::metaFilename())
        return {MemeSyncLogic::metaFolderName(), MemeSyncLogic::metaFilename()};
    return {MemeSyncLogic::rootFolderName(), name};
}

} // namespace

void MemeFolderSyncService::setReadFailureForTesting(const QString& path, int errorNumber) {
    ReadFailures& failures = readFailures();
    const QMutexLocker lock(&failures.mutex);
    if (errorNumber == 0)
        failures.byPath.remove(QDir::cleanPath(path));
    else
        failures.byPath.insert(QDir::cleanPath(path), errorNumber);
}

MemeFolderSyncService::Inventory MemeFolderSyncService::takeInventory(const QString& memesDirectory) {
    Inventory inventory;
    const Listing top = listing(memesDirectory);
    if (top.error != 0) {
        inventory.problem =
            QStringLiteral("Meme sync could not read the memes folder: ") + qt_error_string(top.error);
        return inventory;
    }
    for (const Entry& entry : top.entries) {
        if (entry.name.startsWith(u'.'))
            continue;
        const QString path = memesDirectory + u'/' + entry.name;
        // Not even its kind could be read: it may be a folder or a file, and stands for both.
        if (entry.kind == Entry::Kind::unknown) {
            const auto [folder, filename] = topLevelName(entry.name);
            inventory.unreadFolders.insert(entry.name);
            inventory.unreadKeys.insert(MemeSyncLogic::key(folder, filename));
            logUnread(entry.name, QStringLiteral("its kind could not be read"));
            continue;
        }
        if (entry.kind == Entry::Kind::folder) {
            if (isCommunityName(entry.name))
                continue;
            if (entry.name == MemeSyncLogic::metaFolderName()) {
                rurezLog(QStringLiteral(
                    "meme sync skipping user folder named \"_meta\" — reserved for folders.json"));
                continue;
            }
            const Listing inner = listing(path);
            // Gone since the memes folder was listed: its files were deleted. Any other failure
            // leaves the folder unknown.
            if (inner.error != 0) {
                if (!inner.isAbsent()) {
                    inventory.unreadFolders.insert(entry.name);
                    logUnread(QStringLiteral("folder ") + entry.name, qt_error_string(inner.error));
                }
                continue;
            }
            for (const Entry& file : inner.entries) {
                if (file.name.startsWith(u'.'))
                    continue;
                if (file.kind == Entry::Kind::file) {
                    addCandidate(inventory, path + u'/' + file.name, entry.name, file.name);
                } else if (file.kind == Entry::Kind::unknown) {
                    const QString key = MemeSyncLogic::key(entry.name, file.name);
                    inventory.unreadKeys.insert(key);
                    logUnread(key, QStringLiteral("its kind could not be read"));
                }
            }
            continue;
        }
        // Links are never followed out of the memes folder.
        if (entry.kind != Entry::Kind::file)
            continue;
        const auto [folder, filename] = topLevelName(entry.name);
        addCandidate(inventory, path, folder, filename);
    }
    std::stable_sort(inventory.files.begin(), inventory.files.end(),
                     [](const MemeSyncLocalFile& a, const MemeSyncLocalFile& b) {
                         return MemeSyncLogic::keyLess(MemeSyncLogic::key(a.folder, a.filename),
                                                       MemeSyncLogic::key(b.folder, b.filename));
                     });
    return inventory;
}

QList<MemeSyncLocalFile> MemeFolderSyncService::enumerateLocalFiles(const QString& memesDirectory) {
    return takeInventory(memesDirectory).files;
}

std::optional<QString> MemeFolderSyncService::localFilePath(const QString& memesDirectory,
                                                            const QString& folder, const QString& filename) {
    if (!MemeSyncLogic::isValidComponent(filename))
        return std::nullopt;
    if (folder == MemeSyncLogic::metaFolderName()) {
        if (filename == MemeSyncLogic::metaFilename())
            return memesDirectory + u'/' + filename;
        return std::nullopt;
    }
    if (folder == MemeSyncLogic::rootFolderName()) {
        if (filename == MemeSyncLogic::metaFilename())
            return std::nullopt;
        return memesDirectory + u'/' + filename;
    }
    if (isCommunityName(folder) || !MemeSyncLogic::isValidComponent(folder))
        return std::nullopt;
    return memesDirectory + u'/' + folder + u'/' + filename;
}

std::optional<QString> MemeFolderSyncService::localFileURL(const QString& folder,
                                                           const QString& filename) const {
    return localFilePath(m_memesDirectory, folder, filename);
}

} // namespace wobblefen
