#include "memes/MemeCommunityService.h"

#include "core/Json.h"
#include "core/Log.h"
#include "core/ServerReason.h"
#include "memes/DownloadedFile.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryConstants.h"
#include "memes/MemeManifest.h"
#include "wire/CommunityRules.h"
#include "wire/EndpointPolicy.h"
#include "wire/MemeEmotion.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSet>
#include <QtConcurrent>

namespace wobblefen {

namespace {

constexpr int kRequestTimeoutMs = 30'000;
constexpr int kPackTimeoutMs = 120'000;

QUrl appendPath(const QString& base, const QString& path) {
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw MemeCommunityError::notConfigured(QStringLiteral("bad backend URL: ") + base);
    return url;
}

// The lower-case hexadecimal SHA-256 of a file, streamed; nothing when it cannot be read.
std::optional<QString> fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// Writes a downloaded meme in place of its older copy; gives the error text, or "" on success.
QString writeDownloaded(const QString& path, const QByteArray& bytes) {
    return DownloadedFile::place(path, bytes).value_or(QString());
}

std::optional<QString> catalogueMismatch(const QByteArray& body, std::optional<qint64> listedBytes,
                                         std::optional<QString> listedSha256) {
    return DownloadedFile::mismatch(body, listedBytes, listedSha256, QStringLiteral("the catalogue"));
}

// Removes one entry of a community folder; a symbolic link is removed, never followed.
void removeEntry(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Stale entries out, then the manifest of the memes whose files are there.
void finishFolder(const QString& directory, const QString& name, const QList<CommunityMeme>& memes,
                  const QSet<QString>& kept) {
    const QStringList entries =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry == MemeLibraryConstants::manifestFileName() || entry.startsWith(u'.') ||
            kept.contains(entry))
            continue;
        removeEntry(directory + u'/' + entry);
    }
    MemeManifest manifest;
    for (const CommunityMeme& meme : memes) {
        if (kept.contains(meme.filename) && QFileInfo::exists(directory + u'/' + meme.filename))
            manifest.memes.append({meme.filename, meme.emotions, 1.0, std::nullopt});
    }
    try {
        JSONFileStore(directory + u'/' + MemeLibraryConstants::manifestFileName())
            .writeBytes(encodeJsonDocument(manifest.toJson()));
    } catch (const Error& e) {
        rurezLog(QStringLiteral("community folder ") + name + QStringLiteral(" manifest write failed"),
                 e.description());
    }
}

// A file read for a submission: the bytes, or nothing when unreadable, empty, or larger than
// `limit` (then `tooLarge`).
struct ReadFile {
    // The content in standard Base64, made here on the worker.
    QString base64;
    qint64 size = 0;
    bool readable = false;
    bool tooLarge = false;
};

ReadFile readSubmissionFile(const QString& path, qint64 limit) {
    ReadFile result;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.read(limit + 1);
    result.readable = !bytes.isEmpty() && file.error() == QFileDevice::NoError;
    result.tooLarge = bytes.size() > limit;
    result.size = bytes.size();
    if (result.readable && !result.tooLarge)
        result.base64 = QString::fromLatin1(bytes.toBase64());
    return result;
}

QStringList unknownTags(const QStringList& emotions) {
    QStringList unknown;
    for (const QString& tag : emotions) {
        if (!enumFromName<MemeEmotion>(tag))
            unknown.append(tag);
    }
    return unknown;
}

QJsonObject fileObject(const QString& filename, const QString& contentType, const QString& base64,
                       const QStringList& emotions) {
    return QJsonObject{{QStringLiteral("filename"), filename},
                       {QStringLiteral("contentType"), contentType},
                       {QStringLiteral("dataBase64"), base64},
                       {QStringLiteral("emotions"), QJsonArray::fromStringList(emotions)}};
}

template <typename T> T decodeReply(const MemeHttp::Reply& reply) {
    if (reply.status < 200 || reply.status > 299)
        throw MemeCommunityError::rejected(reply.status, MemeCommunityService::serverReason(reply.body));
    try {
        return T::fromJson(decodeJsonDocument(reply.body));
    } catch (const DecodeError& e) {
        throw MemeCommunityError::decoding(e.description().left(200));
    }
}

// The first folder of that exact name.
std::optional<CommunityFolder> findFolder(const QList<CommunityFolder>& folders, const QString& name) {
    for (const CommunityFolder& folder : folders) {
        if (folder.name == name)
            return folder;
    }
    return std::nullopt;
}

} // namespace

const QStringList& MemeCommunityService::allowedContentTypes() {
    return CommunityRules::allowedContentTypes();
}

MemeCommunityService::MemeCommunityService(std::optional<QString> directory, QString memesDirectory,
                                           QNetworkAccessManager* network, MarketConfig config,
                                           QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(network),
      m_memesDirectory(std::move(memesDirectory)) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/community.json"));
        m_state = m_store->load<MemeCommunityState>().value_or(MemeCommunityState());
    }
}

QString MemeCommunityService::communityDirectory() const {
    return m_memesDirectory + u'/' + MemeLibraryConstants::communityDirectoryName();
}

void MemeCommunityService::persist() {
    if (m_store)
        m_store->saveLogged(m_state, QStringLiteral("community meme state"));
}

QString MemeCommunityService::backendBase() const {
    QString base = m_config.backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().startsWith(QStringLiteral("http")) || url.host().isEmpty())
        throw MemeCommunityError::notConfigured(QStringLiteral("bad backend URL: ") +
                                                m_config.backendBaseUrl);
    return base;
}

QUrl MemeCommunityService::communityURL(const QString& base) {
    return appendPath(base, QStringLiteral("/memes/community"));
}

QUrl MemeCommunityService::submissionsURL(const QString& base) {
    return appendPath(base, QStringLiteral("/memes/submissions"));
}

QString MemeCommunityService::serverReason(const QByteArray& body) {
    return wobblefen::serverReason(body);
}

void MemeCommunityService::applyAuth(QNetworkRequest& request, const std::optional<QString>& sessionToken) {
    if (sessionToken && !sessionToken->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + sessionToken->toUtf8());
}

std::optional<QString> MemeCommunityService::contentType(const QString& fileExtension) {
    return CommunityRules::contentTypeForFileExtension(fileExtension);
}

void MemeCommunityService::checkTokenTransport(const QString& base,
                                               const std::optional<QString>& sessionToken) const {
    if (!sessionToken || sessionToken->isEmpty())
        return;
    if (const auto problem = EndpointPolicy::secretProblem(QStringLiteral("the backend URL"), base))
        throw MemeCommunityError::notConfigured(*problem);
}

QCoro::Task<MemeHttp::Reply> MemeCommunityService::send(QUrl url, QByteArray method, QByteArray body,
                                                        std::optional<QString> sessionToken, int timeoutMs,
                                                        bool json) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept", "application/json");
    if (json)
        request.setRawHeader("Content-Type", "application/json");
    applyAuth(request, sessionToken);
    co_return co_await MemeHttp::perform(m_network, request, method, body);
}

// ---- catalogue ----

QCoro::Task<QList<CommunityFolder>> MemeCommunityService::fetchManifest() {
    QPointer<MemeCommunityService> self(this);
    std::exception_ptr failure;
    QString failureText;
    try {
        const QUrl url = communityURL(backendBase());
        QNetworkRequest request(url);
        request.setTransferTimeout(kRequestTimeoutMs);
        request.setRawHeader("Accept", "application/json");
        if (m_state.etag && !m_state.etag->isEmpty())
            request.setRawHeader("If-None-Match", m_state.etag->toUtf8());
        const MemeHttp::Reply reply =
            co_await MemeHttp::perform(m_network, request, QByteArrayLiteral("GET"), {});
        if (!self)
            co_return {};
        if (reply.status == 304)
            co_return QList<CommunityFolder>(
                m_state.cachedFolders); // a copy: g++ 12 would move the member out
        if (reply.status < 200 || reply.status > 299)
            throw MemeCommunityError::rejected(reply.status, serverReason(reply.body));
        QList<CommunityFolder> folders;
        try {
            folders = decodeCommunityCatalogue(decodeJsonDocument(reply.body));
        } catch (const DecodeError& e) {
            failureText = QStringLiteral("catalog not understood");
            throw MemeCommunityError::decoding(e.description().left(200));
        }
        m_state.cachedFolders = folders;
        const QByteArray etag = reply.header("ETag");
        if (!etag.isEmpty())
            m_state.etag = QString::fromUtf8(etag);
        m_state.lastError.reset();
        persist();
        co_return folders;
    } catch (const Error& e) {
        failure = std::current_exception();
        if (failureText.isEmpty())
            failureText = e.description();
    }
    if (!self)
        std::rethrow_exception(failure);
    m_state.lastError = failureText;
    persist();
    std::rethrow_exception(failure);
}

// ---- subscriptions ----

bool MemeCommunityService::isUsableFolderName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

bool MemeCommunityService::isUsableFilename(const QString& filename) {
    return !filename.isEmpty() && filename.size() <= 128 && !filename.startsWith(u'.') &&
           !filename.contains(QStringLiteral("..")) && !filename.contains(u'/') &&
           !filename.contains(u'\\') && !filename.contains(QChar(u'\0'));
}

QCoro::Task<void> MemeCommunityService::subscribe(QString folder, QDateTime now) {
    Q_UNUSED(now);
    QPointer<MemeCommunityService> self(this);
    QList<CommunityFolder> folders = m_state.cachedFolders;
    if (!m_state.etag) {
        folders = co_await fetchManifest();
        if (!self)
            co_return;
    }
    const std::optional<CommunityFolder> found = findFolder(folders, folder);
    // A name that could address anything but a folder of its own below "Community" is not offered.
    if (!found || !isUsableFolderName(folder))
        throw MemeCommunityError::unknownFolder(folder);
    const CommunityFolder target = *found;
    const QString base = backendBase();
    const std::optional<QString> notCreatable = co_await syncFolder(target, base);
    if (!self)
        co_return;
    // Without its directory the folder has nothing to show: that is no subscription.
    if (notCreatable)
        throw FileError(*notCreatable);
    if (!m_state.subscribedFolders.contains(folder)) {
        m_state.subscribedFolders.append(folder);
        m_state.subscribedFolders.sort();
    }
    persist();
}

void MemeCommunityService::unsubscribe(const QString& folderID) {
    const QString prefix = MemeLibraryConstants::communityIDPrefix();
    if (!folderID.startsWith(prefix))
        return;
    const QString slug = folderID.mid(prefix.size());
    const auto found =
        std::find_if(m_state.subscribedFolders.begin(), m_state.subscribedFolders.end(),
                     [&slug](const QString& name) { return MemeLibrary::slugifiedFolderID(name) == slug; });
    if (found == m_state.subscribedFolders.end())
        return;
    const QString name = *found;
    m_state.subscribedFolders.removeAll(name);
    persist();
    removeLocalFolder(name);
}

QCoro::Task<void> MemeCommunityService::refresh(QDateTime now) {
    QPointer<MemeCommunityService> self(this);
    QList<CommunityFolder> folders;
    std::exception_ptr failure;
    try {
        folders = co_await fetchManifest();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        recordRefreshFailure(now, failure);
        std::rethrow_exception(failure);
    }
    const QStringList names = m_state.subscribedFolders;
    for (const QString& name : names) {
        if (!isUsableFolderName(name)) {
            rurezLog(QStringLiteral("community folder skipped, unusable name ") + name);
            continue;
        }
        const std::optional<CommunityFolder> found = findFolder(folders, name);
        if (!found) {
            removeLocalFolder(name);
            continue;
        }
        QString base;
        try {
            base = backendBase();
        } catch (...) {
            recordRefreshFailure(now, std::current_exception());
            throw;
        }
        const CommunityFolder target = *found;
        co_await syncFolder(target, base);
        if (!self)
            co_return;
    }
    m_state.lastRefreshAt = now;
    m_state.lastError.reset();
    persist();
}

void MemeCommunityService::recordRefreshFailure(const QDateTime& now, const std::exception_ptr& error) {
    m_state.lastRefreshAt = now;
    m_state.lastError = describeException(error);
    persist();
}

QCoro::Task<bool> MemeCommunityService::refreshIfDue(QDateTime now) {
    if (m_state.lastRefreshAt && m_state.lastRefreshAt->secsTo(now) < qint64(refreshIntervalMinutes) * 60)
        co_return false;
    try {
        co_await refresh(now);
    } catch (...) {
        rurezLog(QStringLiteral("community meme refresh failed"),
                 describeException(std::current_exception()));
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> MemeCommunityService::syncFolder(CommunityFolder folder, QString base) {
    QPointer<MemeCommunityService> self(this);
    if (!isUsableFolderName(folder.name)) {
        rurezLog(QStringLiteral("community folder skipped, unusable name ") + folder.name);
        co_return std::nullopt;
    }
    const QString directory = communityDirectory() + u'/' + folder.name;
    try {
        JSONFileStore::ensureDirectory(directory);
    } catch (const Error& e) {
        rurezLog(QStringLiteral("community folder ") + folder.name + QStringLiteral(" not creatable"),
                 e.description());
        co_return e.description();
    }
    QSet<QString> kept;
    for (const CommunityMeme& meme : std::as_const(folder.memes)) {
        if (!isUsableFilename(meme.filename) || meme.id == QStringLiteral(".") ||
            meme.id == QStringLiteral("..")) {
            rurezLog(QStringLiteral("community meme skipped, unusable filename ") + meme.filename);
            continue;
        }
        kept.insert(meme.filename);
        const QString file = directory + u'/' + meme.filename;
        if (meme.sha256) {
            const std::optional<QString> digest = co_await QtConcurrent::run(&fileDigest, file);
            if (!self)
                co_return std::nullopt;
            if (digest && *digest == meme.sha256->toLower())
                continue;
        }
        try {
            const QUrl url(communityURL(base).toString() + u'/' +
                               QString::fromLatin1(QUrl::toPercentEncoding(meme.id)),
                           QUrl::StrictMode);
            QNetworkRequest request(url);
            request.setTransferTimeout(kRequestTimeoutMs);
            const QByteArray body = co_await downloadMeme(m_network, request, meme, MemeHttp::kMaxBodyBytes);
            if (!self)
                co_return std::nullopt;
            const QString problem = co_await QtConcurrent::run(&writeDownloaded, file, body);
            if (!problem.isEmpty())
                throw FileError(problem);
        } catch (const Error& e) {
            rurezLog(QStringLiteral("community meme ") + meme.filename + QStringLiteral(" download failed"),
                     e.description());
        }
        if (!self)
            co_return std::nullopt;
    }
    co_await QtConcurrent::run(&finishFolder, directory, folder.name, folder.memes, kept);
    co_return std::nullopt;
}

QCoro::Task<QByteArray> MemeCommunityService::downloadMeme(QPointer<QNetworkAccessManager> network,
                                                           QNetworkRequest request, CommunityMeme meme,
                                                           qint64 maxBytes) {
    const MemeHttp::Reply reply =
        co_await MemeHttp::perform(network, request, QByteArrayLiteral("GET"), {}, maxBytes);
    if (reply.status < 200 || reply.status > 299)
        throw MemeCommunityError::rejected(reply.status, serverReason(reply.body));
    // A body cut short, lengthened or replaced on its way is not the meme the catalogue lists: it
    // must not take the place of an older copy, nor join the library.
    const std::optional<QString> mismatch =
        co_await QtConcurrent::run(&catalogueMismatch, reply.body, meme.bytes, meme.sha256);
    if (mismatch)
        throw DecodeError(*mismatch);
    co_return reply.body;
}

void MemeCommunityService::removeLocalFolder(const QString& name) {
    if (!isUsableFolderName(name))
        return;
    const QString container = communityDirectory();
    removeEntry(container + u'/' + name);
    const QStringList left =
        QDir(container).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    if (left.isEmpty())
        QDir().rmdir(container);
}

// ---- submissions ----

std::optional<QString> MemeCommunityService::packNameProblem(const QString& name) {
    return CommunityRules::packNameProblem(name);
}

QCoro::Task<MemeSubmissionAck> MemeCommunityService::submit(QString memeFile, QString contentType,
                                                            QStringList emotions, std::optional<QString> note,
                                                            std::optional<QString> sessionToken) {
    using E = MemeCommunityError;
    if (!allowedContentTypes().contains(contentType))
        throw E::invalidSubmission(CommunityRules::contentTypeRefusal());
    if (const QStringList unknown = unknownTags(emotions); !unknown.isEmpty())
        throw E::invalidSubmission(QStringLiteral("unknown emotion tag: ") +
                                   unknown.join(QStringLiteral(", ")));
    if (note) {
        if (const auto problem = CommunityRules::noteProblem(*note))
            throw E::invalidSubmission(*problem);
    }
    const QString filename = QFileInfo(memeFile).fileName();
    const ReadFile read = co_await QtConcurrent::run(&readSubmissionFile, memeFile, maxSubmissionBytes);
    if (read.tooLarge)
        throw E::invalidSubmission(QStringLiteral("meme exceeds %1 bytes").arg(maxSubmissionBytes));
    if (!read.readable)
        throw E::invalidSubmission(QStringLiteral("couldn't read ") + filename);
    const QString base = backendBase();
    checkTokenTransport(base, sessionToken);
    QJsonObject body = fileObject(filename, contentType, read.base64, emotions);
    if (note && !note->isEmpty())
        body.insert(QStringLiteral("note"), *note);
    const MemeHttp::Reply reply = co_await send(submissionsURL(base), QByteArrayLiteral("POST"),
                                                QJsonDocument(body).toJson(QJsonDocument::Compact),
                                                sessionToken, kRequestTimeoutMs, true);
    co_return decodeReply<MemeSubmissionAck>(reply);
}

QCoro::Task<MemePackSubmissionAck> MemeCommunityService::submitPack(QString name, std::optional<QString> note,
                                                                    QList<PackFile> files,
                                                                    std::optional<QString> sessionToken) {
    using E = MemeCommunityError;
    const QString trimmed = CommunityRules::trimmedPackName(name);
    if (const auto problem = packNameProblem(trimmed))
        throw E::invalidSubmission(*problem);
    if (files.isEmpty())
        throw E::invalidSubmission(QStringLiteral("a pack needs at least one file"));
    if (files.size() > maxPackFiles)
        throw E::invalidSubmission(QStringLiteral("too many files in one pack (max %1)").arg(maxPackFiles));
    if (note) {
        if (const auto problem = CommunityRules::noteProblem(*note))
            throw E::invalidSubmission(*problem);
    }
    qint64 total = 0;
    QSet<QString> seen;
    QJsonArray entries;
    for (const PackFile& file : std::as_const(files)) {
        const QString filename = QFileInfo(file.path).fileName();
        if (!allowedContentTypes().contains(file.contentType))
            throw E::invalidSubmission(filename + QStringLiteral(": ") +
                                       CommunityRules::contentTypeRefusal());
        if (const QStringList unknown = unknownTags(file.emotions); !unknown.isEmpty())
            throw E::invalidSubmission(filename + QStringLiteral(": unknown emotion tag: ") +
                                       unknown.join(QStringLiteral(", ")));
        if (seen.contains(filename))
            throw E::invalidSubmission(QStringLiteral("duplicate filename in pack: ") + filename);
        seen.insert(filename);
        const ReadFile read = co_await QtConcurrent::run(&readSubmissionFile, file.path, maxSubmissionBytes);
        if (read.tooLarge)
            throw E::invalidSubmission(filename +
                                       QStringLiteral(" exceeds %1 bytes").arg(maxSubmissionBytes));
        if (!read.readable)
            throw E::invalidSubmission(QStringLiteral("couldn't read ") + filename);
        total += read.size;
        if (total > maxPackTotalBytes)
            throw E::invalidSubmission(
                QStringLiteral("pack exceeds %1 bytes in total").arg(maxPackTotalBytes));
        entries.append(fileObject(filename, file.contentType, read.base64, file.emotions));
    }
    const QString base = backendBase();
    checkTokenTransport(base, sessionToken);
    QJsonObject body{{QStringLiteral("name"), trimmed}, {QStringLiteral("files"), entries}};
    if (note && !note->isEmpty())
        body.insert(QStringLiteral("note"), *note);
    const QUrl url(submissionsURL(base).toString() + QStringLiteral("/pack"));
    const MemeHttp::Reply reply =
        co_await send(url, QByteArrayLiteral("POST"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                      sessionToken, kPackTimeoutMs, true);
    co_return decodeReply<MemePackSubmissionAck>(reply);
}

QCoro::Task<MemeSubmissionsMine> MemeCommunityService::mySubmissions(std::optional<QString> sessionToken) {
    const QString base = backendBase();
    checkTokenTransport(base, sessionToken);
    const QUrl url(submissionsURL(base).toString() + QStringLiteral("/mine"));
    const MemeHttp::Reply reply =
        co_await send(url, QByteArrayLiteral("GET"), {}, sessionToken, kRequestTimeoutMs, false);
    co_return decodeReply<MemeSubmissionsMine>(reply);
}

} // namespace wobblefen
