// MemeLibrary: editing single memes (import, tags, mascot slots, deletion) and the helpers the
// folder and pack operations share.

#include "memes/MemeLibrary.h"

#include "core/Error.h"
#include "core/Uuid.h"
#include "memes/MemeLibraryInternal.h"
#include "memes/MemeManifest.h"
#include "memes/MemeScanner.h"
#include "records/JSONFileStore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>

namespace wobblefen {

using namespace MemeLibraryConstants;
using namespace MemeLibraryHelpers;

namespace {

QString withExtension(const QString& stem, const QString& extension) {
    return extension.isEmpty() ? stem : stem + u'.' + extension;
}

int firstEntry(const QList<MemeManifestEntry>& entries, const QString& file) {
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).file == file)
            return i;
    }
    return -1;
}

const QHash<QString, MemeEmotion>& synonyms() {
    static const QHash<QString, MemeEmotion> table{
        {QStringLiteral("celebratory"), MemeEmotion::celebrating},
        {QStringLiteral("celebrate"), MemeEmotion::celebrating},
        {QStringLiteral("victory"), MemeEmotion::celebrating},
        {QStringLiteral("funny"), MemeEmotion::amused},
        {QStringLiteral("laughing"), MemeEmotion::amused},
        {QStringLiteral("lol"), MemeEmotion::amused},
        {QStringLiteral("angry"), MemeEmotion::frustrated},
        {QStringLiteral("mad"), MemeEmotion::frustrated},
        {QStringLiteral("annoyed"), MemeEmotion::frustrated},
        {QStringLiteral("comfort"), MemeEmotion::sympathetic},
        {QStringLiteral("hug"), MemeEmotion::sympathetic},
        {QStringLiteral("heartbroken"), MemeEmotion::sad},
        {QStringLiteral("crying"), MemeEmotion::sad},
        {QStringLiteral("tearful"), MemeEmotion::sad},
        {QStringLiteral("wow"), MemeEmotion::shocked},
        {QStringLiteral("surprised"), MemeEmotion::shocked},
        {QStringLiteral("omg"), MemeEmotion::shocked},
        {QStringLiteral("sideeye"), MemeEmotion::skeptical},
        {QStringLiteral("doubt"), MemeEmotion::skeptical},
        {QStringLiteral("loyal"), MemeEmotion::devoted},
        {QStringLiteral("adoring"), MemeEmotion::devoted},
        {QStringLiteral("devotion"), MemeEmotion::devoted},
    };
    return table;
}

// Copies image files into `folder` (a writable folder's state, updated in place).
MemeLibrary::ImportResult copyImages(FolderState folder, const QStringList& files,
                                     const std::optional<MemeEmotion>& emotion) {
    MemeLibrary::ImportResult result;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(u'.') || !QImageReader(path).canRead()) {
            result.failed.append(name);
            continue;
        }
        const QString unique = MemeLibrary::uniqueFilename(QString(name).replace(u'/', u'-'), folder);
        QFile source(path);
        if (!source.copy(folder.directory + u'/' + unique)) {
            logLine(QStringLiteral("failed to copy ") + name + QStringLiteral(": ") + source.errorString());
            result.failed.append(name);
            continue;
        }
        const auto tag = emotion ? emotion : MemeLibrary::guessEmotion(unique);
        folder.entries.append({unique, tag ? QStringList{enumName(*tag)} : QStringList(), std::nullopt,
                               MemeLibrary::displayName(unique)});
        result.imported.append(unique);
    }
    MemeLibrary::writeManifest(folder);
    return result;
}

void writeAll(const QList<FolderState>& folders) {
    for (const FolderState& folder : folders)
        MemeLibrary::writeManifest(folder);
}

// A writable folder's state and the position of a file's first entry in it.
struct EntryInFolder {
    FolderState folder;
    int entry = -1;
};

// The entry of `file` in the writable folder `folderID`, unless the folder is not writable, the
// file name is not usable or no entry has it.
std::optional<EntryInFolder> findEntry(const MemeLibrary& library, const QString& folderID,
                                       const QString& file) {
    const auto index = library.writableFolderIndex(folderID);
    if (!index || !MemeScanner::isUsableFileName(file))
        return std::nullopt;
    EntryInFolder found{library.folderStates().at(*index)};
    found.entry = firstEntry(found.folder.entries, file);
    if (found.entry < 0)
        return std::nullopt;
    return found;
}

void removeMeme(const FolderState& folder, const QString& file) {
    // A file that cannot be removed comes back as an untagged image.
    QFile::remove(folder.directory + u'/' + file);
    MemeLibrary::writeManifest(folder);
}

} // namespace

QCoro::Task<void> MemeLibrary::saveManifests(QList<FolderState> folders) {
    QPointer<MemeLibrary> self(this);
    co_await onPool(MemeLibraryWorkers::pool(), &writeAll, folders);
    if (!self)
        co_return;
    co_await load();
}

std::optional<int> MemeLibrary::writableFolderIndex(const QString& folderID) const {
    for (int i = 0; i < m_state.folderStates.size(); ++i) {
        const FolderState& state = m_state.folderStates.at(i);
        if (state.id == folderID)
            return state.isCommunity ? std::nullopt : std::optional(i);
    }
    return std::nullopt;
}

const FolderState* MemeLibrary::findFolder(const QString& folderID) const {
    for (const FolderState& state : m_state.folderStates) {
        if (state.id == folderID)
            return &state;
    }
    return nullptr;
}

bool MemeLibrary::isReservedRootName(const QString& name) {
    for (const QString& reserved :
         {communityDirectoryName(), folderSettingsFileName(), manifestFileName(), readmeFileName()}) {
        if (name.compare(reserved, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString MemeLibrary::uniqueFilename(const QString& name, const FolderState& folder) {
    const bool root = folder.isMemesRoot();
    const auto isFree = [&](const QString& candidate) {
        return !(root && isReservedRootName(candidate)) && !existsAt(folder.directory + u'/' + candidate) &&
               firstEntry(folder.entries, candidate) < 0;
    };
    if (isFree(name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    const QString stem = dot > 0 ? name.left(dot) : name;
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = withExtension(stem + u'-' + QString::number(n), extension);
        if (isFree(candidate))
            return candidate;
    }
    return withExtension(stem + u'-' + uuidText(newUuid()).left(8), extension);
}

QString MemeLibrary::displayName(const QString& fileName) {
    return MemeScanner::displayName(fileName);
}

std::optional<MemeEmotion> MemeLibrary::guessEmotion(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString base = (dot > 0 ? fileName.left(dot) : fileName).toLower();
    static const QRegularExpression separators(QStringLiteral("[-_ .]"));
    const QStringList parts = base.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    if (const auto emotion = enumFromName<MemeEmotion>(parts.first()))
        return emotion;
    const auto it = synonyms().constFind(parts.first());
    return it == synonyms().constEnd() ? std::nullopt : std::optional(*it);
}

void MemeLibrary::writeManifest(const FolderState& folder) {
    if (folder.isCommunity) {
        logLine(QStringLiteral("refusing to write community folder ") + folder.id);
        return;
    }
    try {
        const QByteArray bytes = encodeJsonDocument(MemeManifest{folder.entries}.toJson());
        JSONFileStore::ensureDirectory(folder.directory);
        JSONFileStore(folder.directory + u'/' + manifestFileName()).writeBytes(bytes);
    } catch (const Error& e) {
        logLine(QStringLiteral("FAILED to save manifest: ") + e.description());
    }
}

QCoro::Task<MemeLibrary::ImportResult>
MemeLibrary::importImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return ImportResult();
    const auto index = writableFolderIndex(folder);
    if (!index) {
        ImportResult result;
        for (const QString& path : std::as_const(files))
            result.failed.append(QFileInfo(path).fileName());
        co_return result;
    }
    FolderState state = m_state.folderStates.at(*index);
    // Copies, then writes the manifest, even when nothing was copied.
    const ImportResult result =
        co_await onPool(MemeLibraryWorkers::pool(), &copyImages, state, files, emotion);
    if (!self)
        co_return result;
    co_await load();
    co_return result;
}

QCoro::Task<void> MemeLibrary::setTag(QString file, MemeEmotion emotion, bool enabled, QString folder) {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    auto found = findEntry(*this, folder, file);
    if (!found)
        co_return;
    QStringList& tags = found->folder.entries[found->entry].emotions;
    const QString tag = enumName(emotion);
    if (enabled) {
        if (tags.contains(tag))
            co_return;
        tags.append(tag);
    } else {
        tags.removeAll(tag);
    }
    co_await saveManifests(QList<FolderState>(1, found->folder));
}

QCoro::Task<QMap<MemeMascotSlot, Meme>> MemeLibrary::mascotMemes() {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return {};
    QList<const Meme*> ordered;
    for (const Meme& meme : m_state.memes) {
        if (meme.folderID && !meme.folderID->startsWith(communityIDPrefix()))
            ordered.append(&meme);
    }
    for (const Meme& meme : m_state.memes) {
        if (!meme.folderID)
            ordered.append(&meme);
    }
    QMap<MemeMascotSlot, Meme> slots;
    for (const Meme* meme : std::as_const(ordered)) {
        for (const MemeMascotSlot slot : meme->mascotSlots) {
            if (!slots.contains(slot))
                slots.insert(slot, *meme);
        }
    }
    co_return slots;
}

QCoro::Task<void> MemeLibrary::setMascotMeme(MemeMascotSlot slot, QString file, QString folder) {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    const QString tag = enumName(slot);
    // Position in the folder states → the changed state.
    QMap<int, FolderState> changed;
    for (int i = 0; i < m_state.folderStates.size(); ++i) {
        FolderState state = m_state.folderStates.at(i);
        if (state.isCommunity)
            continue;
        bool touched = false;
        for (MemeManifestEntry& entry : state.entries)
            touched = entry.emotions.removeAll(tag) > 0 || touched;
        if (touched)
            changed.insert(i, std::move(state));
    }
    const auto index = writableFolderIndex(folder);
    if (index && MemeScanner::isUsableFileName(file)) {
        FolderState state = changed.value(*index, m_state.folderStates.at(*index));
        const int entry = firstEntry(state.entries, file);
        if (entry >= 0) {
            state.entries[entry].emotions.append(tag);
            changed.insert(*index, std::move(state));
        }
    }
    if (changed.isEmpty())
        co_return;
    co_await saveManifests(changed.values());
}

QCoro::Task<void> MemeLibrary::clearMascotMeme(MemeMascotSlot slot, QString file, QString folder) {
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    auto found = findEntry(*this, folder, file);
    if (!found || found->folder.entries[found->entry].emotions.removeAll(enumName(slot)) == 0)
        co_return;
    co_await saveManifests(QList<FolderState>(1, found->folder));
}

QCoro::Task<void> MemeLibrary::deleteMeme(QString file, QString folder) {
    QPointer<MemeLibrary> self(this);
    const auto turn = co_await beginOperation();
    if (!turn)
        co_return;
    auto found = findEntry(*this, folder, file);
    if (!found)
        co_return;
    found->folder.entries.removeAt(found->entry);
    co_await onPool(MemeLibraryWorkers::pool(), &removeMeme, found->folder, file);
    if (!self)
        co_return;
    co_await load();
}

} // namespace wobblefen
