// MemeLibrary: the folder list, user folder management, folder switches, moving memes between
// folders, and zip packs.

#include "memes/MemeLibrary.h"

#include "core/Error.h"
#include "core/Uuid.h"
#include "memes/MemeLibraryError.h"
#include "memes/MemeLibraryInternal.h"
#include "memes/MemeManifest.h"
#include "memes/MemeScanner.h"
#include "memes/MemeZipArchive.h"
#include "records/JSONFileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <cstdio>

#include <ftw.h>
#include <sys/stat.h>

namespace wobblefen {

using namespace MemeLibraryConstants;
using namespace MemeLibraryHelpers;

namespace {

[[noreturn]] void throwErrno(const QString& what, const QString& path, int error) {
    throw FileError(what + u' ' + path + QStringLiteral(": ") + qt_error_string(error));
}

void moveFile(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwErrno(QStringLiteral("could not move"), from, errno);
}

int removeOne(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path) == 0 ? 0 : errno;
}

// Removes a folder tree; symbolic links are removed, never followed.
void removeTree(const QString& directory) {
    const int error = ::nftw(QFile::encodeName(directory).constData(), &removeOne, 16, FTW_DEPTH | FTW_PHYS);
    if (error != 0)
        throwErrno(QStringLiteral("could not remove"), directory, error > 0 ? error : errno);
}

// A temporary working folder for a pack operation, removed with everything in it when it goes.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& prefix)
        : m_path(QDir::tempPath() + u'/' + prefix + uuidText(newUuid())) {
        JSONFileStore::ensureDirectory(m_path);
    }
    ~WorkingFolder() {
        try {
            removeTree(m_path);
        } catch (const Error&) {
        }
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// The most manifest entries an import reads: as many as a pack can hold files.
constexpr qsizetype kMaxPackManifestEntries = MemeZipArchive::Limits().maxEntries;

bool isImage(const QString& path) {
    return QImageReader(path).canRead();
}

// The file a pack's manifest lists, when it is a regular file inside the pack root.
std::optional<QString> packFile(const QString& root, const QString& file) {
    if (file.isEmpty() || file.startsWith(u'/') || file.contains(u'\\') || file.contains(QChar(u'\0')))
        return std::nullopt;
    for (const QString& part : file.split(u'/')) {
        if (part == QStringLiteral(".."))
            return std::nullopt;
    }
    const QString path = root + u'/' + file;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (!info.canonicalFilePath().startsWith(canonicalRoot + u'/'))
        return std::nullopt;
    return path;
}

bool isReadme(const QString& name) {
    const QString lower = name.toLower();
    return lower == QStringLiteral("readme") || lower == QStringLiteral("readme.txt") ||
           lower == QStringLiteral("readme.md");
}

void exportFolder(const FolderState& myMemes, const QString& destination) {
    const WorkingFolder work(QStringLiteral("meme-pack-export-"));
    MemeManifest manifest;
    for (const MemeManifestEntry& entry : myMemes.entries)
        manifest.memes.append(entry.withoutMascotSlots());
    JSONFileStore(work.path() + u'/' + manifestFileName()).writeBytes(encodeJsonDocument(manifest.toJson()));
    for (const MemeManifestEntry& entry : myMemes.entries) {
        // Only files of the folder itself: an entry naming a path elsewhere is never read.
        if (!MemeScanner::isUsableFileName(entry.file))
            continue;
        const QString source = myMemes.directory + u'/' + entry.file;
        if (QFileInfo(source).isFile())
            QFile::copy(source, work.path() + u'/' + entry.file);
    }
    MemeZipArchive::create(work.path(), destination);
}

// Copies one image of a pack into "My Memes" under a unique name. True when it was installed.
bool install(FolderState& myMemes, const QString& source, const QString& label, MemeManifestEntry entry,
             MemeLibrary::ImportResult& result) {
    const QString unique = MemeLibrary::uniqueFilename(QString(label).replace(u'/', u'-'), myMemes);
    QFile file(source);
    if (!file.copy(myMemes.directory + u'/' + unique)) {
        logLine(QStringLiteral("failed to install ") + label + QStringLiteral(": ") + file.errorString());
        result.failed.append(label);
        return false;
    }
    entry.file = unique;
    if (!entry.name)
        entry.name = MemeLibrary::displayName(unique);
    myMemes.entries.append(std::move(entry));
    result.imported.append(unique);
    return true;
}

MemeLibrary::ImportResult importFolder(FolderState myMemes, const QString& archive) {
    const WorkingFolder work(QStringLiteral("meme-pack-"));
    MemeZipArchive::extract(archive, work.path());

    QString root = work.path();
    const QList<DirectoryEntry> top = MemeScanner::visibleContents(work.path());
    if (top.size() == 1 && top.first().isDirectory)
        root = work.path() + u'/' + top.first().name;

    QStringList ignored;
    auto manifest = MemeScanner::readManifest(root + u'/' + manifestFileName(), std::nullopt, ignored);
    // A pack holds no more files than the zip reader takes: entries past that many name nothing.
    if (manifest && manifest->memes.size() > kMaxPackManifestEntries)
        manifest->memes.resize(kMaxPackManifestEntries);

    MemeLibrary::ImportResult result;
    QSet<QString> listed;
    if (manifest) {
        for (const MemeManifestEntry& entry : std::as_const(manifest->memes)) {
            listed.insert(entry.file);
            const auto source = packFile(root, entry.file);
            if (!source || !isImage(*source)) {
                result.failed.append(entry.file);
                continue;
            }
            install(myMemes, *source, entry.file, {QString(), entry.emotions, entry.weight, entry.name},
                    result);
        }
    }

    for (const DirectoryEntry& item : MemeScanner::visibleContents(root)) {
        if (listed.contains(item.name) || item.name == manifestFileName() || isReadme(item.name))
            continue;
        const QString source = root + u'/' + item.name;
        if (item.isDirectory || QFileInfo(source).isSymLink() || !isImage(source)) {
            result.failed.append(item.name);
            continue;
        }
        const QString unique = MemeLibrary::uniqueFilename(item.name, myMemes);
        const auto tag = MemeLibrary::guessEmotion(unique);
        install(myMemes, source, item.name,
                {QString(), tag ? QStringList{enumName(*tag)} : QStringList(), std::nullopt, std::nullopt},
                result);
    }

    if (result.imported.isEmpty())
        throw MemeLibraryError::invalidPack();
    MemeLibrary::writeManifest(myMemes);
    return result;
}

void makeFolder(const QString& directory, const QString& name) {
    if (existsAt(directory))
        throw MemeLibraryError::folderExists(name);
    if (::mkdir(QFile::encodeName(directory).constData(), 0700) != 0)
        throwErrno(QStringLiteral("could not create"), directory, errno);
    try {
        JSONFileStore(directory + u'/' + manifestFileName()).writeBytes(MemeManifest::emptyFileText());
    } catch (const Error&) {
        // The folder still loads, its images untagged.
    }
}

void moveFolder(const QString& from, const QString& to, const QString& newName) {
    if (existsAt(to))
        throw MemeLibraryError::folderExists(newName);
    moveFile(from, to);
}

// Moves `entry`'s image from `source` to `destination` under a unique name, then writes both
// manifests (the source first).
void moveMeme(FolderState source, FolderState destination, MemeManifestEntry entry) {
    const QString memeID = entry.file;
    const QString unique = MemeLibrary::uniqueFilename(QString(memeID).replace(u'/', u'-'), destination);
    moveFile(source.directory + u'/' + memeID, destination.directory + u'/' + unique);
    source.entries.removeIf([&memeID](const MemeManifestEntry& e) { return e.file == memeID; });
    entry.file = unique;
    destination.entries.append(entry);
    MemeLibrary::writeManifest(source);
    MemeLibrary::writeManifest(destination);
}

} // namespace

QList<MemeFolder> MemeLibrary::folders() const {
    QList<MemeFolder> result;
    for (const FolderState& state : m_state.folderStates) {
        int tagged = 0;
        for (const MemeManifestEntry& entry : state.entries) {
            const bool hasEmotion =
                std::any_of(entry.emotions.begin(), entry.emotions.end(),
                            [](const QString& tag) { return enumFromName<MemeEmotion>(tag).has_value(); });
            tagged += hasEmotion ? 1 : 0;
        }
        result.append({state.id, state.name, state.isCommunity, state.enabled, state.directory, tagged,
                       int(state.entries.size())});
    }
    return result;
}

QList<MemeManifestEntry> MemeLibrary::folderEntries(const QString& folderID) const {
    const FolderState* state = findFolder(folderID);
    return state ? state->entries : QList<MemeManifestEntry>();
}

std::optional<QString> MemeLibrary::invalidFolderNameReason(const QString& name) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("the folder name can't be empty");
    if (name.contains(u'/'))
        return QStringLiteral("folder names can't contain \"/\"");
    if (name.contains(QStringLiteral("..")))
        return QStringLiteral("folder names can't contain \"..\"");
    if (name.startsWith(u'.'))
        return QStringLiteral("folder names can't start with a dot");
    if (name.compare(communityDirectoryName(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("\"Community\" is reserved for community packs");
    const QString id = slugifiedFolderID(name);
    if (id.isEmpty())
        return QStringLiteral("the folder name needs at least one letter or digit");
    if (id == defaultFolderID())
        return u'"' + name + QStringLiteral("\" is taken by the default folder");
    return std::nullopt;
}

const FolderState& MemeLibrary::userFolder(const QString& folderID) const {
    const FolderState* state = findFolder(folderID);
    if (!state)
        throw MemeLibraryError::folderNotFound(folderID);
    if (state->isCommunity)
        throw MemeLibraryError::folderIsReadOnly(folderID);
    return *state;
}

FolderState MemeLibrary::myMemesState() const {
    const FolderState* found = findFolder(defaultFolderID());
    return found ? *found
                 : FolderState{defaultFolderID(), defaultFolderName(), false, true, m_userDirectory, {}};
}

void MemeLibrary::saveFolderSettings(const FolderSettings& settings) const {
    try {
        JSONFileStore(m_userDirectory + u'/' + folderSettingsFileName()).save(settings);
    } catch (const Error& e) {
        logLine(QStringLiteral("FAILED to save folders.json: ") + e.description());
    }
}

QCoro::Task<QString> MemeLibrary::createFolder(QString name) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return QString();
    if (const auto reason = invalidFolderNameReason(name))
        throw MemeLibraryError::invalidFolderName(*reason);
    const QString id = slugifiedFolderID(name);
    if (findFolder(id))
        throw MemeLibraryError::folderExists(name);
    const QString directory = m_userDirectory + u'/' + name;
    co_await onPool(MemeLibraryWorkers::pool(), &makeFolder, directory, name);
    if (!self)
        co_return id;
    co_await load();
    co_return id;
}

QCoro::Task<QString> MemeLibrary::renameFolder(QString folderID, QString newName) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return QString();
    if (folderID == defaultFolderID())
        throw MemeLibraryError::folderIsReserved(folderID);
    const FolderState* state = &userFolder(folderID);
    if (newName == state->name)
        co_return folderID;
    if (const auto reason = invalidFolderNameReason(newName))
        throw MemeLibraryError::invalidFolderName(*reason);
    const QString newID = slugifiedFolderID(newName);
    if (findFolder(newID))
        throw MemeLibraryError::folderExists(newName);
    const QString from = state->directory;
    const QString to = m_userDirectory + u'/' + newName;
    co_await onPool(MemeLibraryWorkers::pool(), &moveFolder, from, to, newName);
    if (!self)
        co_return newID;
    FolderSettings settings = m_state.folderSettings;
    if (settings.folders.contains(folderID)) {
        settings.folders.insert(newID, settings.folders.take(folderID));
        saveFolderSettings(settings);
    }
    co_await load();
    co_return newID;
}

QCoro::Task<void> MemeLibrary::deleteFolder(QString folderID) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    if (folderID == defaultFolderID())
        throw MemeLibraryError::folderIsReserved(folderID);
    const FolderState* state = &userFolder(folderID);
    const QString directory = state->directory;
    co_await onPool(MemeLibraryWorkers::pool(), &removeTree, directory);
    if (!self)
        co_return;
    FolderSettings settings = m_state.folderSettings;
    if (settings.folders.remove(folderID) > 0)
        saveFolderSettings(settings);
    co_await load();
}

QCoro::Task<void> MemeLibrary::setFolderEnabled(QString folderID, bool enabled) {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    const FolderState* state = findFolder(folderID);
    if (!state)
        throw MemeLibraryError::folderNotFound(folderID);
    FolderSettings settings = m_state.folderSettings;
    (state->isCommunity ? settings.community : settings.folders).insert(folderID, {enabled});
    saveFolderSettings(settings);
    co_await load();
}

QCoro::Task<void> MemeLibrary::moveToFolder(QString memeID, QString from, QString folder) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    const FolderState* destination = &userFolder(folder);
    const FolderState* source = &userFolder(from);
    if (source == destination)
        co_return;
    // Only a file of the folder itself can move.
    std::optional<MemeManifestEntry> found;
    for (const MemeManifestEntry& entry : source->entries) {
        if (entry.file == memeID) {
            found = entry;
            break;
        }
    }
    if (!found || !MemeScanner::isUsableFileName(memeID))
        throw MemeLibraryError::memeNotFound(memeID);

    FolderState sourceState = *source;
    FolderState destinationState = *destination;
    const MemeManifestEntry moved = *found;
    co_await onPool(MemeLibraryWorkers::pool(), &moveMeme, sourceState, destinationState, moved);
    if (!self)
        co_return;
    co_await load();
}

QCoro::Task<void> MemeLibrary::exportPack(QString destination) {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    co_await onPool(MemeLibraryWorkers::pool(), &exportFolder, myMemesState(), destination);
}

QCoro::Task<MemeLibrary::ImportResult> MemeLibrary::importPack(QString archive) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return ImportResult();
    const ImportResult result =
        co_await onPool(MemeLibraryWorkers::pool(), &importFolder, myMemesState(), archive);
    if (!self)
        co_return result;
    co_await load();
    co_return result;
}

} // namespace wobblefen
