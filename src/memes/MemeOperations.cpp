#include "memes/MemeOperations.h"

#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeScanner.h"

#include <QFileInfo>

namespace wobblefen {

MemeOperations::MemeOperations(MemeLibrary& library, MemeCommunityService* community,
                               SessionTokenSource sessionToken, QObject* parent)
    : QObject(parent), m_library(&library), m_community(community), m_sessionToken(std::move(sessionToken)) {}

void MemeOperations::publish() {
    if (!m_library)
        return;
    const QString line = m_library->summaryLine();
    Q_EMIT summaryPublished(line);
    setSummary(line);
}

void MemeOperations::setSummary(const QString& summary) {
    if (m_summary == summary)
        return;
    m_summary = summary;
    Q_EMIT summaryChanged();
}

QCoro::Task<void> MemeOperations::checkLibrary(LibraryCheck check) {
    if (m_checkRunning)
        co_return;
    QPointer<MemeOperations> self(this);
    m_checkRunning = true;
    try {
        if (check == LibraryCheck::whenTouched)
            co_await m_library->reloadIfTouched();
        else
            co_await m_library->reloadIfChanged();
    } catch (const Error& error) {
        rurezLog(QStringLiteral("meme library check failed"), error.description());
    } catch (const std::exception& error) {
        rurezLog(QStringLiteral("meme library check failed"), QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    m_checkRunning = false;
    setSummary(m_library->summaryLine());
}

// Every operation: await the library (a failure propagates before anything is published), then
// publish when this object is still there.

QCoro::Task<void> MemeOperations::reloadMemeLibrary() {
    QPointer<MemeOperations> self(this);
    co_await m_library->reload();
    if (self)
        publish();
}

QCoro::Task<MemeLibrary::ImportResult>
MemeOperations::importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder) {
    QPointer<MemeOperations> self(this);
    MemeLibrary::ImportResult result = co_await m_library->importImages(files, emotion, folder);
    if (self)
        publish();
    co_return result;
}

QCoro::Task<void> MemeOperations::setMemeTag(QString file, MemeEmotion emotion, bool enabled,
                                             QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setTag(file, emotion, enabled, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setMascotMeme(slot, file, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->clearMascotMeme(slot, file, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::deleteMeme(QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->deleteMeme(file, folder);
    if (self)
        publish();
}

QCoro::Task<QString> MemeOperations::createMemeFolder(QString name) {
    QPointer<MemeOperations> self(this);
    const QString id = co_await m_library->createFolder(name);
    if (self)
        publish();
    co_return id;
}

QCoro::Task<QString> MemeOperations::renameMemeFolder(QString folderID, QString newName) {
    QPointer<MemeOperations> self(this);
    const QString id = co_await m_library->renameFolder(folderID, newName);
    if (self)
        publish();
    co_return id;
}

QCoro::Task<void> MemeOperations::deleteMemeFolder(QString folderID) {
    QPointer<MemeOperations> self(this);
    co_await m_library->deleteFolder(folderID);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::setMemeFolderEnabled(QString folderID, bool enabled) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setFolderEnabled(folderID, enabled);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::moveMeme(QString memeID, QString from, QString toFolder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->moveToFolder(memeID, from, toFolder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::exportMemePack(QString destination) {
    co_await m_library->exportPack(destination);
}

QCoro::Task<MemeLibrary::ImportResult> MemeOperations::importMemePack(QString archive) {
    QPointer<MemeOperations> self(this);
    MemeLibrary::ImportResult result = co_await m_library->importPack(archive);
    if (self)
        publish();
    co_return result;
}

QCoro::Task<void> MemeOperations::startUp(QDateTime now) {
    QPointer<MemeOperations> self(this);
    co_await m_library->reload();
    if (!self)
        co_return;
    if (m_community) {
        const bool refreshed = co_await m_community->refreshIfDue(now);
        if (!self)
            co_return;
        if (refreshed) {
            co_await m_library->reloadIfChanged();
            if (!self)
                co_return;
        }
    }
    publish();
}

QCoro::Task<void> MemeOperations::syncMemeFolders(QDateTime now, std::optional<QString> accountID) {
    QPointer<MemeOperations> self(this);
    if (!m_backup)
        co_return;
    std::optional<QString> token;
    if (m_sessionToken) {
        token = co_await m_sessionToken();
        if (!self || !m_backup)
            co_return;
    }
    try {
        co_await m_backup->sync(now, token, accountID);
    } catch (...) {
        rurezLog(QStringLiteral("meme folder sync failed"), describeException(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    co_await m_library->reloadIfChanged();
}

// ---- community ----

QCoro::Task<void> MemeOperations::reloadAndPublish() {
    QPointer<MemeOperations> self(this);
    co_await m_library->reload();
    if (self)
        publish();
}

MemeCommunityService& MemeOperations::community() const {
    if (!m_community)
        throw MemeCommunityError::notConfigured(QStringLiteral("no community meme service"));
    return *m_community;
}

QCoro::Task<QList<CommunityFolder>> MemeOperations::communityMemeFolders() {
    QPointer<MemeOperations> self(this);
    try {
        co_return co_await community().fetchManifest();
    } catch (...) {
        rurezLog(QStringLiteral("community catalog fetch failed"),
                 describeException(std::current_exception()));
    }
    if (!self || !m_community)
        co_return {};
    co_return m_community->cachedFolders();
}

QStringList MemeOperations::communitySubscriptions() const {
    return m_community ? m_community->subscribedFolderNames() : QStringList();
}

QCoro::Task<void> MemeOperations::refreshCommunityMemes(QDateTime now) {
    QPointer<MemeOperations> self(this);
    try {
        co_await community().refresh(now);
    } catch (...) {
        rurezLog(QStringLiteral("community refresh failed"), describeException(std::current_exception()));
    }
    if (self)
        co_await reloadAndPublish();
}

QCoro::Task<void> MemeOperations::subscribeToCommunityFolder(QString name, QDateTime now) {
    QPointer<MemeOperations> self(this);
    co_await community().subscribe(name, now);
    if (self)
        co_await reloadAndPublish();
}

QCoro::Task<void> MemeOperations::unsubscribeFromCommunityFolder(QString folderID) {
    community().unsubscribe(folderID);
    co_await reloadAndPublish();
}

QList<MemeCommunityService::PackFile> MemeOperations::packFiles(const MemeFolder& folder,
                                                                const QList<MemeManifestEntry>& entries) {
    QList<MemeCommunityService::PackFile> files;
    for (const MemeManifestEntry& entry : entries) {
        // Only files of the folder itself are read and sent.
        if (!MemeScanner::isUsableFileName(entry.file))
            continue;
        QStringList emotions;
        for (const QString& tag : entry.emotions) {
            if (enumFromName<MemeEmotion>(tag))
                emotions.append(tag);
        }
        if (!emotions.isEmpty())
            files.append({folder.directory + u'/' + entry.file, QString(), emotions});
    }
    if (files.isEmpty())
        throw MemeCommunityError::invalidSubmission(
            QStringLiteral("nothing to submit — tag some memes in \"") + folder.name +
            QStringLiteral("\" first"));
    for (MemeCommunityService::PackFile& file : files) {
        const auto type = MemeCommunityService::contentType(QFileInfo(file.path).suffix());
        if (!type)
            throw MemeCommunityError::invalidSubmission(
                QFileInfo(file.path).fileName() +
                QStringLiteral(": unsupported image type — use GIF, PNG, JPEG, or WebP"));
        file.contentType = *type;
    }
    return files;
}

QCoro::Task<MemePackSubmissionAck> MemeOperations::submitMemeFolderToCommunity(QString folderID, QString name,
                                                                               std::optional<QString> note) {
    QPointer<MemeOperations> self(this);
    std::optional<MemeFolder> folder;
    for (const MemeFolder& candidate : m_library->folders()) {
        if (candidate.id == folderID) {
            folder = candidate;
            break;
        }
    }
    if (!folder)
        throw MemeCommunityError::invalidSubmission(QStringLiteral("no meme folder with id \"") + folderID +
                                                    u'"');
    if (folder->isCommunity)
        throw MemeCommunityError::invalidSubmission(
            QStringLiteral("community packs are read-only — only your own folders can be submitted"));
    const QList<MemeCommunityService::PackFile> files =
        packFiles(*folder, m_library->folderEntries(folderID));
    std::optional<QString> token;
    if (m_sessionToken) {
        token = co_await m_sessionToken();
        if (!self)
            co_return MemePackSubmissionAck();
    }
    co_return co_await community().submitPack(name, note, files, token);
}

QCoro::Task<MemeSubmissionsMine> MemeOperations::myMemeSubmissions() {
    QPointer<MemeOperations> self(this);
    std::optional<QString> token;
    if (m_sessionToken) {
        token = co_await m_sessionToken();
        if (!self)
            co_return MemeSubmissionsMine();
    }
    co_return co_await community().mySubmissions(token);
}

} // namespace wobblefen
