#include "librarian/VovDataAccessLogic.h"

#include "core/Json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen::VovDataAccessLogic {

namespace {

QString denylistRefusal(const QString& name) {
    return QStringLiteral("refused: '") + name + QStringLiteral("' matches the secret denylist");
}

const QString kCouldNotList = QStringLiteral("error: could not list directory");
const QString kCouldNotRead = QStringLiteral("error: could not read file");

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool exists(const QString& path, struct stat* info = nullptr) {
    struct stat st;
    const bool found = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    if (found && info)
        *info = st;
    return found;
}

std::optional<QString> realPath(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString text = QFile::decodeName(resolved);
    ::free(resolved);
    return text;
}

std::optional<QString> homeOf(const QString& user) {
    if (user.isEmpty())
        return QDir::homePath();
    struct passwd entry;
    struct passwd* found = nullptr;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    if (::getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        !found)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

// Absolute and lexically clean ("." and ".." removed, no doubled "/").
QString standardized(const QString& path) {
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    return QDir::cleanPath(absolute);
}

QString lastComponent(const QString& path) {
    const QString trimmed = trimSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.section(u'/', -1);
}

// Where the open descriptor really leads, as the kernel tells it.
std::optional<QString> openedPath(int fd) {
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
    if (length <= 0)
        return std::nullopt;
    return QFile::decodeName(QByteArray(target, length));
}

// Opens `path` without following a link at its last step and checks that what was opened lies
// inside `root`: the path was judged before, and may have been swapped for a link since.
int openInside(const QString& path, const QString& root, int flags) {
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    const std::optional<QString> opened = openedPath(fd.get());
    if (!opened || !isInside(*opened, root))
        return -1;
    return fd.release();
}

struct Resolved {
    QString root;
    QString candidate;
};

QString resolvedRoot(const QString& rootPath) {
    return trimSlashes(resolvingSymlinks(standardized(expandTilde(rootPath))));
}

std::variant<Resolved, VovDataAccessError> resolveParts(const QString& rootPath, const QString& request) {
    const QString root = resolvedRoot(rootPath);
    const QString expanded = expandTilde(request);
    const QString joined = expanded.startsWith(u'/') ? expanded : root + u'/' + expanded;
    const QString candidate = trimSlashes(resolvingSymlinks(QDir::cleanPath(joined)));
    if (!isInside(candidate, root))
        return VovDataAccessError{QStringLiteral("refused: path escapes source root")};
    return Resolved{root, candidate};
}

struct Entry {
    QString name;
    bool isFolder = false;
    std::optional<timespec> modified;
};

bool newer(const Entry& a, const Entry& b) {
    if (!a.modified || !b.modified)
        return a.modified.has_value() && !b.modified.has_value();
    if (a.modified->tv_sec != b.modified->tv_sec)
        return a.modified->tv_sec > b.modified->tv_sec;
    return a.modified->tv_nsec > b.modified->tv_nsec;
}

} // namespace

const QStringList& deniedPatterns() {
    static const QStringList patterns{
        QStringLiteral("auth.json"),
        QStringLiteral(".env"),
        QStringLiteral(".env.*"),
        QStringLiteral("*.pem"),
        QStringLiteral("*.key"),
        QStringLiteral("id_rsa*"),
        QStringLiteral("id_ed25519*"),
        QStringLiteral("id_ecdsa*"),
        QStringLiteral("id_dsa*"),
        QStringLiteral(".netrc"),
        QStringLiteral("credentials"),
        QStringLiteral("*.p12"),
        QStringLiteral("*.pfx"),
        QStringLiteral("*.crt"),
        QStringLiteral("Cookies"),
        QStringLiteral("*keychain*"),
        // Further credential stores and password databases common on Linux desktops.
        QStringLiteral(".git-credentials"),
        QStringLiteral(".pgpass"),
        QStringLiteral(".npmrc"),
        QStringLiteral(".pypirc"),
        QStringLiteral("*.kdbx"),
        QStringLiteral("*.gpg"),
    };
    return patterns;
}

const QStringList& deniedFolders() {
    static const QStringList folders{QStringLiteral(".ssh")};
    return folders;
}

QString expandTilde(const QString& path) {
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const std::optional<QString> home = homeOf(user);
    if (!home)
        return path;
    return *home + (slash < 0 ? QString() : path.mid(slash));
}

std::variant<QString, VovDataAccessError> resolve(const QString& rootPath, const QString& request) {
    std::variant<Resolved, VovDataAccessError> parts = resolveParts(rootPath, request);
    if (auto* error = std::get_if<VovDataAccessError>(&parts))
        return *error;
    return std::get<Resolved>(parts).candidate;
}

QString resolvingSymlinks(const QString& path) {
    const QString start = standardized(path);
    if (exists(start))
        return realPath(start).value_or(start);
    QStringList removed;
    QString rest = start;
    while (rest != QLatin1String("/") && !exists(rest)) {
        const qsizetype slash = rest.lastIndexOf(u'/');
        removed.prepend(rest.mid(slash + 1));
        rest = slash <= 0 ? QStringLiteral("/") : rest.left(slash);
    }
    QString resolved = realPath(rest).value_or(rest);
    for (const QString& component : std::as_const(removed)) {
        if (!resolved.endsWith(u'/'))
            resolved += u'/';
        resolved += component;
    }
    return resolved;
}

bool isDenied(const QString& basename) {
    const QString name = basename.toLower();
    for (const QString& denied : deniedPatterns()) {
        const QString pattern = denied.toLower();
        if (!pattern.contains(u'*')) {
            if (name == pattern)
                return true;
            continue;
        }
        const QStringList pieces = pattern.split(u'*');
        QStringView rest(name);
        bool matched = true;
        for (qsizetype i = 0; i < pieces.size() && matched; ++i) {
            const QString& piece = pieces[i];
            if (piece.isEmpty())
                continue;
            if (i == 0) {
                matched = rest.startsWith(piece);
                if (matched)
                    rest = rest.mid(piece.size());
            } else if (i == pieces.size() - 1) {
                matched = rest.endsWith(piece);
                if (matched)
                    rest.chop(piece.size());
            } else {
                const qsizetype at = rest.indexOf(piece);
                matched = at >= 0;
                if (matched)
                    rest = rest.mid(at + piece.size());
            }
        }
        if (matched)
            return true;
    }
    return false;
}

std::optional<QString> deniedFolder(const QString& path) {
    for (const QString& component : path.split(u'/', Qt::SkipEmptyParts)) {
        for (const QString& folder : deniedFolders()) {
            if (component.compare(folder, Qt::CaseInsensitive) == 0)
                return component;
        }
    }
    return std::nullopt;
}

bool looksLikeText(const QByteArray& bytes) {
    return std::memchr(bytes.constData(), 0, size_t(std::min(bytes.size(), kTextProbeBytes))) == nullptr;
}

Tail tail(const QString& text, int count) {
    QStringList pieces = text.split(u'\n');
    if (pieces.last().isEmpty())
        pieces.removeLast();
    Tail result;
    result.total = pieces.size();
    result.lines = pieces.mid(std::max<qsizetype>(0, pieces.size() - std::max(count, 0)));
    return result;
}

QString trimSlashes(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() >= 2 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed;
}

bool isInside(const QString& path, const QString& root) {
    return root == QLatin1String("/") ? path.startsWith(u'/') : path == root || path.startsWith(root + u'/');
}

QString renderListing(const QString& resolved, const QString& root) {
    const int fd = openInside(resolved, root, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return kCouldNotList;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return kCouldNotList;
    }
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        Entry entry{QFile::decodeName(name), false, std::nullopt};
        struct stat st;
        // The entry itself: a link is listed as what it is, not as where it leads.
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isFolder = S_ISDIR(st.st_mode);
            entry.modified = st.st_mtim;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);

    if (entries.empty())
        return QStringLiteral("(empty directory)");
    std::stable_sort(entries.begin(), entries.end(), newer);
    QStringList lines;
    const size_t shown = std::min(entries.size(), size_t(kMaxListingEntries));
    for (size_t i = 0; i < shown; ++i) {
        const Entry& entry = entries[i];
        const QString date = entry.modified
                                 ? isoDateText(QDateTime::fromSecsSinceEpoch(entry.modified->tv_sec, Qt::UTC))
                                 : QStringLiteral("unknown date");
        lines << QStringLiteral("- ") + entry.name + (entry.isFolder ? QStringLiteral("/") : QString()) +
                     QStringLiteral(" \u2014 ") + date;
    }
    if (entries.size() > shown) {
        lines << QStringLiteral("(+%1 more entries \u2014 ask for a subpath to narrow down)")
                     .arg(entries.size() - shown);
    }
    return lines.join(u'\n');
}

QString renderFile(const QString& resolved, const QString& root, const QString& path,
                   std::optional<int> tailLines) {
    struct stat info;
    if (!exists(resolved, &info))
        return QStringLiteral("error: no such file: ") + path;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("error: '") + path + QStringLiteral("' is a directory (use apps_list_files)");
    const auto tooLarge = [](qint64 size) {
        return QStringLiteral("refused: file is %1 bytes, over the %2 MB limit")
            .arg(size)
            .arg(kMaxFileBytes / (1024 * 1024));
    };
    // The size of the entry itself: a link swapped in here is refused at the open below instead.
    struct stat own;
    if (::lstat(QFile::encodeName(resolved).constData(), &own) == 0 && !S_ISLNK(own.st_mode) &&
        own.st_size > kMaxFileBytes)
        return tooLarge(own.st_size);

    FileDescriptor fd(openInside(resolved, root, O_RDONLY));
    struct stat opened;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return kCouldNotRead;
    if (opened.st_size > kMaxFileBytes)
        return tooLarge(opened.st_size);
    // Read to the end, but never past the limit: a file that grew since is noticed, not cut.
    QByteArray bytes;
    bytes.reserve(qsizetype(opened.st_size));
    char chunk[64 * 1024];
    while (bytes.size() <= kMaxFileBytes) {
        const size_t wanted = size_t(std::min<qint64>(sizeof chunk, kMaxFileBytes + 1 - bytes.size()));
        const ssize_t n = ::read(fd.get(), chunk, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kCouldNotRead;
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    if (bytes.size() > kMaxFileBytes)
        return tooLarge(std::max<qint64>(bytes.size(), opened.st_size));

    if (!looksLikeText(bytes))
        return QStringLiteral("refused: binary file (not text)");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("refused: binary file (not text)");

    const int count = tailLines ? std::clamp(*tailLines, 1, kMaxTailLines) : kDefaultTailLines;
    const Tail kept = tail(text, count);
    const QString body = kept.lines.join(u'\n');
    if (kept.total > kept.lines.size()) {
        return QStringLiteral("[showing last %1 of %2 lines \u2014 %3 earlier lines omitted]\n")
                   .arg(kept.lines.size())
                   .arg(kept.total)
                   .arg(kept.total - kept.lines.size()) +
               body;
    }
    return body;
}

QString listFiles(const QString& rootPath, const std::optional<QString>& subpath) {
    const QString request = subpath.value_or(QStringLiteral("."));
    const std::variant<Resolved, VovDataAccessError> parts = resolveParts(rootPath, request);
    if (const auto* error = std::get_if<VovDataAccessError>(&parts))
        return error->message;
    const Resolved& resolved = std::get<Resolved>(parts);
    struct stat info;
    if (!exists(resolved.candidate, &info))
        return QStringLiteral("error: no such directory: ") + request;
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("error: not a directory: ") + request +
               QStringLiteral(" (use apps_read_file for files)");
    return renderListing(resolved.candidate, resolved.root);
}

QString readFile(const QString& rootPath, const QString& path, std::optional<int> tailLines) {
    const auto refusedName = [](const QString& asked) -> std::optional<QString> {
        const QString name = lastComponent(asked);
        if (isDenied(name))
            return denylistRefusal(name);
        if (const std::optional<QString> folder = deniedFolder(asked))
            return denylistRefusal(*folder);
        return std::nullopt;
    };
    if (const std::optional<QString> refusal = refusedName(path))
        return *refusal;
    const std::variant<Resolved, VovDataAccessError> parts = resolveParts(rootPath, path);
    if (const auto* error = std::get_if<VovDataAccessError>(&parts))
        return error->message;
    const Resolved& resolved = std::get<Resolved>(parts);
    // A harmless name may be a link to a secret.
    if (const std::optional<QString> refusal = refusedName(resolved.candidate))
        return *refusal;
    return renderFile(resolved.candidate, resolved.root, path, tailLines);
}

} // namespace wobblefen::VovDataAccessLogic
