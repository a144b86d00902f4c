#include "memes/MemeScanner.h"

#include "core/Error.h"
#include "core/Json.h"
#include "memes/MemeDecoder.h"
#include "memes/MemeLibraryConstants.h"
#include "memes/MemeLibraryInternal.h"
#include "memes/MemeNames.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen {

using MemeLibraryHelpers::logLine;

namespace {

// Manifests larger than this are refused unread.
constexpr qint64 kMaxManifestBytes = qint64(64) * 1024 * 1024;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isKeptInSlug(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

void appendCodePoint(QString& text, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        text.append(QChar(QChar::highSurrogate(c)));
        text.append(QChar(QChar::lowSurrogate(c)));
    } else {
        text.append(QChar(char16_t(c)));
    }
}

// Sorts by name, keeping the order of equal names.
template <typename T, typename Name> void sortByName(QList<T>& items, Name name) {
    QList<std::pair<QString, T>> keyed;
    keyed.reserve(items.size());
    for (T& item : items)
        keyed.append({MemeNames::key(name(item)), std::move(item)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return MemeNames::keyLess(a.first, b.first); });
    items.clear();
    for (auto& [key, item] : keyed)
        items.append(std::move(item));
}

// The manifest's bytes; throws FileError. Nothing when no file is there.
std::optional<QByteArray> readManifestBytes(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // Non-blocking, so that a FIFO in the manifest's place cannot hang the load.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileError(qt_error_string(errno));
    }
    const auto close = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError(qt_error_string(errno));
    if (S_ISDIR(info.st_mode))
        throw FileError(QStringLiteral("it is a folder"));
    if (!S_ISREG(info.st_mode))
        throw FileError(QStringLiteral("it is not a regular file"));
    if (info.st_size > kMaxManifestBytes)
        throw FileError(QStringLiteral("it is larger than %1 bytes").arg(kMaxManifestBytes));
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(qt_error_string(errno));
        if (n == 0)
            break;
        if (bytes.size() + n > kMaxManifestBytes)
            throw FileError(QStringLiteral("it is larger than %1 bytes").arg(kMaxManifestBytes));
        bytes.append(chunk, qsizetype(n));
    }
    return bytes;
}

} // namespace

QList<DirectoryEntry> MemeScanner::visibleContents(const QString& directory) {
    const QByteArray native = QFile::encodeName(directory);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir)
        throw FileError(QStringLiteral("could not list %1: %2").arg(directory, qt_error_string(errno)));
    QList<DirectoryEntry> entries;
    while (const dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        if (name[0] == '.' || std::strcmp(name, "__MACOSX") == 0)
            continue;
        bool isDirectory = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat info {};
            isDirectory =
                ::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.append({QFile::decodeName(name), isDirectory});
    }
    return entries;
}

QStringList MemeScanner::subdirectories(const QString& directory) {
    QList<DirectoryEntry> entries;
    try {
        entries = visibleContents(directory);
    } catch (const Error&) {
        return {};
    }
    entries.removeIf([](const DirectoryEntry& e) { return !e.isDirectory; });
    sortByName(entries, [](const DirectoryEntry& e) { return e.name; });
    QStringList paths;
    paths.reserve(entries.size());
    for (const DirectoryEntry& e : std::as_const(entries))
        paths.append(directory + u'/' + e.name);
    return paths;
}

FolderDiscovery MemeScanner::discoverFolders(const QString& userDirectory) {
    using namespace MemeLibraryConstants;
    QSet<QString> used{defaultFolderID()};
    FolderDiscovery discovery;
    for (const QString& path : subdirectories(userDirectory)) {
        const QString name = QFileInfo(path).fileName();
        if (name.compare(communityDirectoryName(), Qt::CaseInsensitive) == 0) {
            discovery.communityContainer = path;
            continue;
        }
        const QString slug = slugifiedFolderID(name);
        if (slug.isEmpty()) {
            logLine(QStringLiteral("ignoring folder with unusable name ") + name);
            continue;
        }
        discovery.folders.append({uniqueFolderID(slug, used), name, false, path});
    }
    if (discovery.communityContainer) {
        for (const QString& path : subdirectories(*discovery.communityContainer)) {
            const QString name = QFileInfo(path).fileName();
            const QString slug = slugifiedFolderID(name);
            if (slug.isEmpty()) {
                logLine(QStringLiteral("ignoring community folder with unusable name ") + name);
                continue;
            }
            discovery.folders.append({uniqueFolderID(communityIDPrefix() + slug, used), name, true, path});
        }
    }
    return discovery;
}

QString MemeScanner::slugifiedFolderID(const QString& name) {
    QString slug;
    bool gap = false;
    for (const char32_t c : name.toLower().toUcs4()) {
        if (!isKeptInSlug(c)) {
            gap = true;
            continue;
        }
        if (gap && !slug.isEmpty())
            slug.append(u'-');
        gap = false;
        appendCodePoint(slug, c);
    }
    // Canonical form, so that a name typed decomposed and one typed precomposed share their id.
    return MemeNames::key(slug);
}

QString MemeScanner::uniqueFolderID(const QString& base, QSet<QString>& used) {
    QString candidate = base;
    for (int n = 2; used.contains(candidate); ++n)
        candidate = base + u'-' + QString::number(n);
    used.insert(candidate);
    return candidate;
}

std::optional<MemeManifest>
MemeScanner::readManifest(const QString& path, const std::optional<QString>& context, QStringList& problems) {
    try {
        const auto bytes = readManifestBytes(path);
        if (!bytes)
            return std::nullopt;
        return MemeManifest::fromJson(decodeJsonDocument(*bytes));
    } catch (const Error& e) {
        problems.append(manifestPlace(context) + QStringLiteral(": unreadable manifest (") + e.description() +
                        u')');
    }
    return std::nullopt;
}

QList<MemeManifestEntry> MemeScanner::readEntries(const FolderState& folder, QStringList& problems) {
    const QString manifestName = MemeLibraryConstants::manifestFileName();
    const auto manifest =
        readManifest(folder.directory + u'/' + manifestName, folder.issueContext(), problems);
    QList<MemeManifestEntry> entries = manifest ? manifest->memes : QList<MemeManifestEntry>();

    QSet<QString> listed;
    for (const MemeManifestEntry& entry : std::as_const(entries))
        listed.insert(MemeNames::key(entry.file));

    QList<DirectoryEntry> files;
    try {
        files = visibleContents(folder.directory);
    } catch (const Error&) {
    }
    sortByName(files, [](const DirectoryEntry& e) { return e.name; });
    // The library's own text files beside the root folder's images are never images; probing one
    // would load every image plugin there is to find that out.
    const bool root = folder.isMemesRoot();
    const auto ownFile = [root](const QString& name) {
        return root && (name == MemeLibraryConstants::readmeFileName() ||
                        name == MemeLibraryConstants::folderSettingsFileName());
    };
    for (const DirectoryEntry& file : std::as_const(files)) {
        if (file.isDirectory || file.name == manifestName || ownFile(file.name) ||
            listed.contains(MemeNames::key(file.name)))
            continue;
        if (!MemeDecoder::isImage(folder.directory + u'/' + file.name))
            continue;
        entries.append({file.name, {}, std::nullopt, displayName(file.name)});
    }
    return entries;
}

ValidationResult MemeScanner::validate(const MemeManifestEntry& entry, const QString& directory,
                                       const std::optional<QString>& folderID,
                                       const std::optional<QString>& context) {
    const QString label = entryLabel(context, entry.file);
    if (!isUsableFileName(entry.file))
        return ValidationResult::failure(label + QStringLiteral(": unusable file name"));

    QSet<MemeEmotion> emotions;
    QSet<MemeMascotSlot> slots;
    QStringList others;
    for (const QString& tag : entry.emotions) {
        const QString key = MemeNames::key(tag);
        if (const auto emotion = enumFromName<MemeEmotion>(key))
            emotions.insert(*emotion);
        else if (const auto slot = enumFromName<MemeMascotSlot>(key))
            slots.insert(*slot);
        else
            others.append(tag);
    }
    if (emotions.isEmpty() && slots.isEmpty()) {
        QString problem = label + QStringLiteral(": no known emotion tag");
        if (!others.isEmpty())
            problem += QStringLiteral(" (got: ") + others.join(QStringLiteral(", ")) + u')';
        return ValidationResult::failure(problem);
    }
    const double weight = entry.weight.value_or(1.0);
    if (!(weight > 0))
        return ValidationResult::failure(label + QStringLiteral(": weight must be positive"));
    if (!others.isEmpty())
        logLine(label + QStringLiteral(": ignoring unknown emotion tag(s): ") +
                others.join(QStringLiteral(", ")));

    auto animation = MemeDecoder::decodeAnimation(directory + u'/' + entry.file);
    if (!animation)
        return ValidationResult::failure(label + QStringLiteral(": missing or undecodable image"));
    return ValidationResult::success(Meme{
        .id = entry.file,
        .name = entry.name.value_or(entry.file),
        .emotions = emotions,
        .weight = weight,
        .folderID = folderID,
        .mascotSlots = slots,
        .animation = std::move(*animation),
    });
}

bool MemeScanner::isUsableFileName(const QString& file) {
    return !file.isEmpty() && file != QStringLiteral(".") && file != QStringLiteral("..") &&
           !file.contains(u'/') && !file.contains(u'\\') && !file.contains(QChar(u'\0'));
}

QString MemeScanner::displayName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    QStringList words;
    QString word;
    for (const QChar c : base) {
        if (c == u'-' || c == u'_' || c == u'.') {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    if (words.isEmpty())
        return fileName;
    QString joined = words.join(u' ');
    const qsizetype firstLength = joined.at(0).isHighSurrogate() && joined.size() > 1 ? 2 : 1;
    return joined.left(firstLength).toUpper() + joined.mid(firstLength);
}

QString MemeScanner::manifestPlace(const std::optional<QString>& context) {
    const QString name = MemeLibraryConstants::manifestFileName();
    return context ? *context + u'/' + name : name;
}

QString MemeScanner::entryLabel(const std::optional<QString>& context, const QString& file) {
    return context ? *context + u'/' + file : file;
}

} // namespace wobblefen
