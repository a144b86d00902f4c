#include "memes/MemeFolderSyncService.h"

#include "core/Json.h"
#include "core/Log.h"
#include "memes/DownloadedFile.h"
#include "memes/MemeCommunityService.h"
#include "wire/EndpointPolicy.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtConcurrent>

#include <map>

#include <sys/stat.h>

namespace wobblefen {

namespace {

constexpr int kRequestTimeoutMs = 30'000;
// The manifest lists every backed-up file; it is allowed more than a single file.
constexpr qint64 kMaxManifestBytes = qint64(64) * 1024 * 1024;

// The bytes of a file to upload, or none when unreadable; `size` tells a file too large to read.
struct Upload {
    std::optional<QByteArray> bytes;
    qint64 size = 0;
};

Upload readUpload(const QString& path, qint64 limit) {
    Upload upload;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return upload;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return upload;
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return upload;
    upload.size = bytes.size() > limit ? std::max(info.size(), qint64(bytes.size())) : bytes.size();
    if (bytes.size() <= limit)
        upload.bytes = std::move(bytes);
    return upload;
}

// A pulled file held to its manifest entry, then written (its folder created): the error text, or
// the digest and modification date of what was written.
struct Written {
    QString error;
    QString sha256;
    std::optional<QDateTime> mtime;
};

// Whether the file at `path` (as lstat found it) holds exactly `bytes`.
bool holdsBytes(const QString& path, const struct stat& found, const QByteArray& bytes) {
    if (!S_ISREG(found.st_mode) || qint64(found.st_size) != bytes.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(bytes.size() + 1) == bytes;
}

// A manifest read, or why it is none.
struct DecodedListing {
    MemeSyncListing listing;
    std::optional<QString> error;
};

DecodedListing decodeListing(const QByteArray& body) {
    try {
        return {MemeSyncListing::fromJson(decodeJsonDocument(body)), std::nullopt};
    } catch (const DecodeError& e) {
        return {{}, e.description().left(200)};
    }
}

Written writePulled(const QString& path, const QByteArray& bytes, std::optional<qint64> listedBytes,
                    std::optional<QString> listedSha256) {
    Written result;
    // A body cut short, lengthened or replaced on its way is not the file the manifest lists: it
    // must not replace the file here, nor be taken for the backend's copy and go back up over it.
    if (const auto mismatch =
            DownloadedFile::mismatch(bytes, listedBytes, listedSha256, QStringLiteral("the manifest"))) {
        result.error = *mismatch;
        return result;
    }
    // Without a digest nothing shows that these are the bytes the backend holds: they may fill an
    // empty place, where the next run with a digest puts right what is wrong, but never replace what
    // a person has there, unless that holds the same bytes already.
    struct stat existing {};
    if ((!listedSha256 || listedSha256->isEmpty()) &&
        ::lstat(QFile::encodeName(path).constData(), &existing) == 0) {
        if (!holdsBytes(path, existing, bytes)) {
            result.error =
                QStringLiteral("the manifest gives no SHA-256 to check it by, and it would replace %1")
                    .arg(QFileInfo(path).fileName());
            return result;
        }
        result.sha256 = DownloadedFile::sha256Hex(bytes);
        if (const QDateTime modified = QFileInfo(path).lastModified(); modified.isValid())
            result.mtime = modified.toUTC();
        return result;
    }
    try {
        JSONFileStore::ensureDirectory(QFileInfo(path).path());
    } catch (const Error& e) {
        result.error = e.description();
        return result;
    }
    if (const auto problem = DownloadedFile::place(path, bytes)) {
        result.error = *problem;
        return result;
    }
    result.sha256 = DownloadedFile::sha256Hex(bytes);
    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.isValid())
        result.mtime = modified.toUTC();
    return result;
}

} // namespace

MemeFolderSyncService::MemeFolderSyncService(std::optional<QString> directory, QString memesDirectory,
                                             QNetworkAccessManager* network, MarketConfig config,
                                             QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(network),
      m_memesDirectory(std::move(memesDirectory)) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/memesync.json"));
        m_state = m_store->load<MemeSyncState>().value_or(MemeSyncState());
    }
}

void MemeFolderSyncService::persist() {
    if (m_store)
        m_store->saveLogged(m_state, QStringLiteral("meme sync state"));
}

QString MemeFolderSyncService::backendBase() const {
    QString base = m_config.backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().startsWith(QStringLiteral("http")) || url.host().isEmpty())
        throw MemeSyncError::notConfigured(QStringLiteral("bad backend URL: ") + m_config.backendBaseUrl);
    return base;
}

QUrl MemeFolderSyncService::syncMemesURL(const QString& base) {
    const QUrl url(base + QStringLiteral("/sync/memes"), QUrl::StrictMode);
    if (!url.isValid())
        throw MemeSyncError::notConfigured(QStringLiteral("bad backend URL: ") + base);
    return url;
}

QUrl MemeFolderSyncService::fileURL(const QString& base, const QString& folder, const QString& filename) {
    return QUrl(syncMemesURL(base).toString(QUrl::FullyEncoded) + u'/' +
                    QString::fromLatin1(QUrl::toPercentEncoding(folder)) + u'/' +
                    QString::fromLatin1(QUrl::toPercentEncoding(filename)),
                QUrl::StrictMode);
}

void MemeFolderSyncService::checkStatus(int status, const QByteArray& body) {
    if (status >= 200 && status <= 299)
        return;
    if (status == 401)
        throw MemeSyncError::unauthorized();
    const QString reason = MemeCommunityService::serverReason(body);
    if (status == 403)
        throw MemeSyncError::backupOptInOff(reason);
    throw MemeSyncError::http(status, reason);
}

QCoro::Task<MemeHttp::Reply> MemeFolderSyncService::send(QUrl url, QByteArray method, QByteArray body,
                                                         std::optional<QString> sessionToken,
                                                         qint64 maxBodyBytes, bool acceptJson) {
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    if (acceptJson)
        request.setRawHeader("Accept", "application/json");
    if (method == "PUT")
        request.setRawHeader("Content-Type", "application/octet-stream");
    MemeCommunityService::applyAuth(request, sessionToken);
    co_return co_await MemeHttp::perform(m_network, request, method, body, maxBodyBytes);
}

QCoro::Task<MemeSyncListing> MemeFolderSyncService::fetchManifest(QString base,
                                                                  std::optional<QString> sessionToken) {
    const QUrl url(syncMemesURL(base).toString(QUrl::FullyEncoded) + QStringLiteral("/manifest"));
    const MemeHttp::Reply reply =
        co_await send(url, QByteArrayLiteral("GET"), {}, sessionToken, kMaxManifestBytes, true);
    checkStatus(reply.status, reply.body);
    // A manifest near its bound takes seconds to read: on a work thread, beside the event loop.
    const DecodedListing decoded = co_await QtConcurrent::run(&decodeListing, reply.body);
    if (decoded.error)
        throw MemeSyncError::decoding(*decoded.error);
    co_return decoded.listing;
}

QCoro::Task<MemeSyncState> MemeFolderSyncService::sync(QDateTime now, std::optional<QString> sessionToken,
                                                       std::optional<QString> accountID) {
    if (m_running) {
        rurezLog(QStringLiteral("meme sync already running, skipping this run"));
        co_return MemeSyncState(m_state);
    }
    QPointer<MemeFolderSyncService> self(this);
    m_running = true;
    std::exception_ptr failure;
    MemeSyncState result;
    try {
        result = co_await run(now, sessionToken, accountID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_running = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<MemeSyncState> MemeFolderSyncService::run(QDateTime now, std::optional<QString> sessionToken,
                                                      std::optional<QString> accountID) {
    QPointer<MemeFolderSyncService> self(this);
    QString base;
    MemeSyncListing listing;
    std::exception_ptr failure;
    try {
        base = backendBase();
        // The session token never travels in the clear, except to this computer.
        if (sessionToken && !sessionToken->isEmpty()) {
            if (const auto problem = EndpointPolicy::secretProblem(QStringLiteral("the backend URL"), base))
                throw MemeSyncError::notConfigured(*problem);
        }
        listing = co_await fetchManifest(base, sessionToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return MemeSyncState();
    if (failure) {
        m_state.lastSyncAt = now;
        m_state.lastError = describeException(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const MemeSyncError& e) {
            if (e.kind() == MemeSyncError::Kind::backupOptInOff)
                m_state.backupOptInOff = true;
        } catch (...) {
        }
        persist();
        std::rethrow_exception(failure);
    }
    m_state.backupOptInOff = false;

    const Inventory inventory =
        co_await QtConcurrent::run(&MemeFolderSyncService::takeInventory, m_memesDirectory);
    if (!self)
        co_return MemeSyncState();
    // Without the memes folder (a disk not mounted yet, no permission) every file would look deleted
    // here: the run does nothing at all.
    if (inventory.problem) {
        m_state.lastSyncAt = now;
        m_state.lastError = *inventory.problem;
        persist();
        throw FileError(*inventory.problem);
    }

    if (accountID) {
        if (m_state.accountID && *m_state.accountID != *accountID && !m_state.marks.isEmpty()) {
            rurezLog(QStringLiteral("meme sync: marks of another account cleared"));
            m_state.marks.clear();
        }
        m_state.accountID = accountID;
    }

    const QList<MemeSyncLocalFile>& localFiles = inventory.files;
    const QList<MemeSyncRemoteFile>& remoteFiles = listing.files;
    std::map<QString, MemeSyncLocalFile> localIndex;
    std::map<QString, MemeSyncRemoteFile> remoteIndex;
    for (const MemeSyncLocalFile& file : localFiles)
        localIndex.emplace(MemeSyncLogic::key(file.folder, file.filename), file);
    for (const MemeSyncRemoteFile& file : remoteFiles)
        remoteIndex.emplace(MemeSyncLogic::key(file.folder, file.filename), file);

    int failures = 0;
    for (const QString& skipped : std::as_const(listing.skipped)) {
        ++failures;
        rurezLog(QStringLiteral("meme sync skipping listed ") + skipped);
    }
    // What could not be read here, or in the manifest, is not known to be gone: its keys are neither
    // uploaded, downloaded nor deleted on either side, and their marks stay as they are. An entry
    // that names no file could stand for any file the manifest leaves out.
    const auto unknown = [&](const QString& folder, const QString& key) {
        return inventory.isUnknown(folder, key) || listing.unreadKeys.contains(key) ||
               (listing.unnamedEntry && remoteIndex.count(key) == 0);
    };
    QList<MemeSyncRemoteFile> plannedRemote;
    for (const MemeSyncRemoteFile& file : remoteFiles) {
        if (!unknown(file.folder, MemeSyncLogic::key(file.folder, file.filename)))
            plannedRemote.append(file);
    }
    QList<MemeSyncLocalFile> plannedLocal;
    for (const MemeSyncLocalFile& file : localFiles) {
        if (!unknown(file.folder, MemeSyncLogic::key(file.folder, file.filename)))
            plannedLocal.append(file);
    }
    const QList<MemeSyncAction> actions = MemeSyncLogic::plan(plannedLocal, plannedRemote, m_state.marks);
    int transfers = 0;
    const QString limitText = QString::number(maxFileBytes);
    for (const MemeSyncAction& action : actions) {
        const QString key = MemeSyncLogic::key(action.folder, action.filename);
        const std::optional<QString> path = localFileURL(action.folder, action.filename);
        switch (action.kind) {
        case MemeSyncAction::Kind::push: {
            const auto local = localIndex.find(key);
            if (local == localIndex.end() || !path)
                break;
            const MemeSyncLocalFile file = local->second;
            const Upload upload = co_await QtConcurrent::run(&readUpload, *path, maxFileBytes);
            if (!self)
                co_return MemeSyncState();
            if (!upload.bytes) {
                if (upload.size > maxFileBytes)
                    rurezLog(QStringLiteral("meme sync skipping ") + key + QStringLiteral(": ") +
                             QString::number(upload.size) + QStringLiteral(" bytes exceeds ") + limitText);
                break;
            }
            try {
                const MemeHttp::Reply reply =
                    co_await send(fileURL(base, action.folder, action.filename), QByteArrayLiteral("PUT"),
                                  *upload.bytes, sessionToken, MemeHttp::kMaxBodyBytes);
                checkStatus(reply.status, reply.body);
                if (self) {
                    m_state.marks.insert(key, MemeSyncMark{file.sha256, file.mtime});
                    ++transfers;
                }
            } catch (const Error& e) {
                ++failures;
                rurezLog(QStringLiteral("meme sync push ") + key + QStringLiteral(" failed"),
                         e.description());
            }
            break;
        }
        case MemeSyncAction::Kind::pull: {
            if (!path) {
                rurezLog(QStringLiteral("meme sync skipping pull of unmappable ") + key);
                break;
            }
            try {
                MemeHttp::Reply reply;
                try {
                    reply = co_await send(fileURL(base, action.folder, action.filename),
                                          QByteArrayLiteral("GET"), {}, sessionToken, maxFileBytes);
                } catch (const MemeHttp::TransportError& e) {
                    if (!e.isTooLarge())
                        throw;
                    // Listed within the limit, the body is not the listed file: a failed pull.
                    const auto remote = remoteIndex.find(key);
                    if (remote != remoteIndex.end() && remote->second.bytes &&
                        *remote->second.bytes <= maxFileBytes)
                        throw FileError(QStringLiteral("received more than %1 bytes, the manifest gave %2")
                                            .arg(maxFileBytes)
                                            .arg(*remote->second.bytes));
                    rurezLog(QStringLiteral("meme sync skipping pulled ") + key + QStringLiteral(": ") +
                             QString::number(e.receivedBytes()) + QStringLiteral(" bytes exceeds ") +
                             limitText);
                    break;
                }
                checkStatus(reply.status, reply.body);
                const auto remote = remoteIndex.find(key);
                std::optional<qint64> listedBytes;
                std::optional<QString> listed;
                if (remote != remoteIndex.end()) {
                    listedBytes = remote->second.bytes;
                    listed = remote->second.sha256;
                }
                const Written written =
                    co_await QtConcurrent::run(&writePulled, *path, reply.body, listedBytes, listed);
                if (!self)
                    co_return MemeSyncState();
                if (!written.error.isEmpty())
                    throw FileError(written.error);
                const QString agreed = listed && !listed->isEmpty() ? *listed : written.sha256;
                m_state.marks.insert(key, MemeSyncMark{agreed, written.mtime.value_or(now)});
                ++transfers;
            } catch (const Error& e) {
                ++failures;
                rurezLog(QStringLiteral("meme sync pull ") + key + QStringLiteral(" failed"),
                         e.description());
            }
            break;
        }
        case MemeSyncAction::Kind::deleteLocal:
            if (path)
                QFile::remove(*path);
            m_state.marks.remove(key);
            break;
        case MemeSyncAction::Kind::deleteRemote:
            try {
                const MemeHttp::Reply reply =
                    co_await send(fileURL(base, action.folder, action.filename), QByteArrayLiteral("DELETE"),
                                  {}, sessionToken, MemeHttp::kMaxBodyBytes);
                checkStatus(reply.status, reply.body);
                if (self)
                    m_state.marks.remove(key);
            } catch (const Error& e) {
                ++failures;
                rurezLog(QStringLiteral("meme sync remote delete ") + key + QStringLiteral(" failed"),
                         e.description());
            }
            break;
        }
        if (!self)
            co_return MemeSyncState();
    }

    // Keep the marks of keys still present on either side; mark files equal on both sides.
    for (auto it = m_state.marks.begin(); it != m_state.marks.end();) {
        const auto remote = remoteIndex.find(it.key());
        const bool live = remote != remoteIndex.end() && !remote->second.deleted;
        if (localIndex.count(it.key()) == 0 && !live && !unknown(it.key().section(u'/', 0, 0), it.key()))
            it = m_state.marks.erase(it);
        else
            ++it;
    }
    for (const auto& [key, file] : localIndex) {
        if (m_state.marks.contains(key))
            continue;
        const auto remote = remoteIndex.find(key);
        if (remote != remoteIndex.end() && !remote->second.deleted && remote->second.sha256 == file.sha256)
            m_state.marks.insert(key, MemeSyncMark{file.sha256, file.mtime});
    }
    m_state.lastSyncAt = now;
    if (failures > 0)
        m_state.lastError = QString::number(failures) + QStringLiteral(" file(s) failed to sync (see log)");
    else
        m_state.lastError.reset();
    m_state.fileCount = transfers;
    persist();
    co_return MemeSyncState(m_state);
}

} // namespace wobblefen
