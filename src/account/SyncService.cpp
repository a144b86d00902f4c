#include "account/SyncService.h"

#include "account/SyncError.h"
#include "account/SyncFiles.h"
#include "account/SyncLogic.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/ServerReason.h"
#include "llm/NetworkError.h"
#include "wire/EndpointPolicy.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroNetworkReply>

namespace wobblefen {

namespace {

constexpr int kRequestTimeoutMs = 30 * 1000;

void logSkipped(const QString& name, qint64 size) {
    rurezLog(QStringLiteral("cloud sync skipping %1: %2 bytes exceeds %3")
                 .arg(name)
                 .arg(size)
                 .arg(SyncService::kMaxBlobBytes));
}

// Qt's codes below 200 are failures of the transport (connection, TLS, time-out, proxy, a body
// cut short); the others restate the HTTP status, which is judged by its number instead.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && int(error) < 200;
}

std::optional<QDateTime> dateOf(const QMap<QString, QDateTime>& dates, const QString& name) {
    const auto found = dates.constFind(name);
    if (found == dates.cend())
        return std::nullopt;
    return found.value();
}

// The backend's date of an upload, when its reply gives the stored file's entry.
std::optional<QDateTime> uploadedDate(const QByteArray& reply, const QString& name) {
    try {
        const SyncManifestEntry entry = SyncManifestEntry::fromJson(decodeJsonDocument(reply));
        if (entry.name == name && entry.updatedAt)
            return entry.updatedAt->toUTC();
    } catch (const Error&) {
        // Any reply of 2xx is success; the date is a bonus.
    }
    return std::nullopt;
}

} // namespace

SyncService::SyncService(std::optional<QString> directory, QNetworkAccessManager* network,
                         MarketConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(network) {
    if (directory) {
        m_store.emplace(QDir(*directory).filePath(QStringLiteral("cloudsync.json")));
        m_state = m_store->load<SyncState>().value_or(SyncState());
    }
}

bool SyncService::syncDue(const QDateTime& now, int intervalMinutes) const {
    return SyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

void SyncService::persist() {
    if (m_store)
        m_store->saveLogged(m_state, QStringLiteral("cloud sync state"));
}

void SyncService::forgetRefusedSession() {
    if (m_state.lastError != SyncError::unauthorized().description())
        return;
    m_state.lastError.reset();
    persist();
}

QCoro::Task<SyncState> SyncService::sync(QDateTime now, QString directory, SyncCredential credential) {
    // Two runs interleaved at their network waits would stage and count the same files twice:
    // a second caller waits for the run in flight and shares its outcome.
    if (m_running) {
        const std::shared_ptr<RunningSync> running = m_running;
        while (!running->done)
            co_await running->finished.wait();
        if (running->error)
            std::rethrow_exception(running->error);
        const SyncState joined = running->result;
        co_return joined;
    }
    const std::shared_ptr<RunningSync> running = std::make_shared<RunningSync>();
    m_running = running;
    m_clearedDuringRun.clear();
    const QPointer<SyncService> self(this);
    try {
        running->result = co_await run(std::move(now), std::move(directory), std::move(credential));
    } catch (...) {
        running->error = std::current_exception();
    }
    running->done = true;
    if (self)
        m_running.reset();
    running->finished.notify();
    if (running->error)
        std::rethrow_exception(running->error);
    const SyncState result = running->result;
    co_return result;
}

void SyncService::startFreshForAccount(const QString& accountID, const QString& directory) {
    if (accountID.isEmpty() || m_state.accountID == accountID)
        return;
    // The record of another account: nothing it pushed or staged concerns this one, and its
    // staged downloads must not be applied over this account's files.
    for (auto it = m_state.pendingPulls.cbegin(); it != m_state.pendingPulls.cend(); ++it)
        SyncFiles::removeStagedPull(directory, it.key());
    m_state = SyncState();
    m_state.accountID = accountID;
}

QCoro::Task<SyncState> SyncService::run(QDateTime nowArg, QString directory, SyncCredential credential) {
    const QPointer<SyncService> self(this);
    // Every date is compared to the millisecond: a change made in the same second as a staging or
    // an upload is still a change. Only the time of the run is kept at whole seconds.
    const QDateTime now = nowArg.toUTC();
    const QDateTime ranAt = wholeSeconds(now);
    const auto ensureAlive = [&self] {
        if (!self)
            throw SyncError::cancelled();
    };
    try {
        const QString base = backendBase();
        // The session token never travels in the clear, except to this computer.
        if (const auto problem = EndpointPolicy::secretProblem(QStringLiteral("the backend URL"), base))
            throw SyncError::notConfigured(*problem);
        if (credential.sessionToken.isEmpty())
            throw SyncError::notConfigured(QStringLiteral("no session token"));
        startFreshForAccount(credential.accountID, directory);

        const QList<SyncManifestEntry> manifest = co_await fetchManifest(base, credential.sessionToken);
        ensureAlive();
        const SyncLogic::FileDates snapshot = co_await QtConcurrent::run(&SyncFiles::localFiles, directory);
        ensureAlive();
        const auto snapshotDate = [&](const QString& name) { return snapshot.value(name, now); };

        // Downloads, staged for the next launch.
        int staged = 0;
        const QStringList keys = m_state.pushedMTimes.keys();
        QSet<QString> syncedNames(keys.cbegin(), keys.cend());
        // A file synced here whose backend date is not known (its upload was answered without one):
        // where the manifest gives a digest, the file's bytes tell whether the backend holds the
        // version held here (whose date is then known), or, with the file unchanged since, another.
        QMap<QString, QString> listedDigests;
        for (const SyncManifestEntry& entry : manifest) {
            if (entry.sha256 && entry.updatedAt && syncedNames.contains(entry.name) &&
                snapshot.contains(entry.name) && !m_state.backendDates.contains(entry.name))
                listedDigests.insert(entry.name, *entry.sha256);
        }
        if (!listedDigests.isEmpty()) {
            const QMap<QString, QString> held =
                co_await QtConcurrent::run(&SyncFiles::digests, directory, listedDigests.keys());
            ensureAlive();
            for (const SyncManifestEntry& entry : manifest) {
                if (!listedDigests.contains(entry.name) || m_state.backendDates.contains(entry.name))
                    continue;
                if (held.value(entry.name).compare(*entry.sha256, Qt::CaseInsensitive) == 0)
                    m_state.backendDates.insert(entry.name, entry.updatedAt->toUTC());
                else if (snapshot.value(entry.name) <= m_state.pushedMTimes.value(entry.name))
                    syncedNames.remove(entry.name); // taken as from a computer that never synced it
            }
        }
        QSet<QString> notReceived;
        for (const QString& name :
             SyncLogic::planPull(manifest, snapshot, syncedNames, m_state.backendDates)) {
            std::optional<qint64> announced;
            std::optional<QDateTime> backendDate;
            std::optional<QString> digest;
            for (const SyncManifestEntry& entry : manifest) {
                if (entry.name == name) {
                    announced = entry.size;
                    backendDate = entry.updatedAt;
                    digest = entry.sha256;
                    break;
                }
            }
            if (m_state.pendingPulls.contains(name)) {
                if (!SyncLogic::stagedVersionReplaced(backendDate, dateOf(m_state.pendingBackendDates, name),
                                                      m_state.pendingPulls.value(name)))
                    continue; // an earlier download waits for the next launch
                // The backend has replaced the version that waits: a launch must never apply it.
                // The newer one takes its place once it has come; until then this computer's copy
                // stays as it is and does not go up over the backend's.
                rurezLog(
                    QStringLiteral("cloud sync fetching %1 again: the backend holds a newer version than "
                                   "the one staged")
                        .arg(name));
                m_state.pendingPulls.remove(name);
                m_state.pendingBackendDates.remove(name);
                SyncFiles::removeStagedPull(directory, name);
                notReceived.insert(name);
            }
            if (announced && *announced > kMaxBlobBytes) {
                logSkipped(name, *announced);
                continue;
            }
            QByteArray data;
            try {
                data =
                    co_await send(blobURL(base, name), QByteArrayLiteral("GET"), credential.sessionToken, {});
            } catch (const SyncError& e) {
                if (e.kind() != SyncError::Kind::http || e.status() != 404)
                    throw;
                // Deleted since the listing, or kept where this instance cannot read it (another
                // instance of a newer build): this file's outcome, not the run's. It stays here as it
                // is, does not go up over what the backend may hold, and the next run asks again.
                rurezLog(QStringLiteral("cloud sync skipping ") + name, e.description());
                notReceived.insert(name);
                continue;
            }
            ensureAlive();
            if (data.size() > kMaxBlobBytes) {
                logSkipped(name, data.size());
                continue;
            }
            // A body of another length than the manifest gave is not the file it listed: an older
            // server's empty answer, or the file stored again since. Staged, it would replace the
            // live file at the next launch; the next run fetches it again. Until then this
            // computer's copy stays here and does not go up over the backend's newer one.
            if (announced && data.size() != *announced) {
                rurezLog(QStringLiteral("cloud sync skipping %1: received %2 bytes, the manifest gave %3")
                             .arg(name)
                             .arg(data.size())
                             .arg(*announced));
                notReceived.insert(name);
                continue;
            }
            // The same for bytes of the right length that are not the ones listed (a backend that
            // gives no digest is held to the length alone).
            if (digest) {
                const QString received = co_await QtConcurrent::run(&SyncFiles::sha256Hex, data);
                ensureAlive();
                if (received.compare(*digest, Qt::CaseInsensitive) != 0) {
                    rurezLog(
                        QStringLiteral("cloud sync skipping %1: received SHA-256 %2, the manifest gave %3")
                            .arg(name, received, *digest));
                    notReceived.insert(name);
                    continue;
                }
            }
            const std::optional<QString> problem =
                co_await QtConcurrent::run(&SyncFiles::stagePull, directory, name, data);
            ensureAlive();
            if (m_clearedDuringRun.contains(name)) {
                // Dropped (by deleting all memory) while it was on its way: it must not come back.
                SyncFiles::removeStagedPull(directory, name);
                continue;
            }
            if (problem)
                throw FileError(*problem);
            m_state.pendingPulls.insert(name, now);
            if (backendDate)
                m_state.pendingBackendDates.insert(name, backendDate->toUTC());
            else
                m_state.pendingBackendDates.remove(name);
            ++staged;
        }

        // Every pending download, new and old, against the live file as it is now.
        const QMap<QString, QDateTime> pending = m_state.pendingPulls;
        const auto resolutions =
            co_await QtConcurrent::run(&SyncFiles::recheckPendingPulls, directory, pending);
        ensureAlive();
        for (auto it = resolutions.cbegin(); it != resolutions.cend(); ++it) {
            const QString& name = it.key();
            if (m_state.pendingPulls.value(name) != pending.value(name))
                continue; // cleared meanwhile
            switch (it.value().resolution) {
            case SyncLogic::PendingPullResolution::alreadyInSync:
                m_state.pushedMTimes.insert(name, snapshotDate(name));
                if (m_state.pendingBackendDates.contains(name))
                    m_state.backendDates.insert(name, m_state.pendingBackendDates.value(name));
                m_state.pendingPulls.remove(name);
                m_state.pendingBackendDates.remove(name);
                break;
            case SyncLogic::PendingPullResolution::discardStaged:
                // A change here won over the staged version: that version is no longer news, and the
                // change goes up over it.
                if (it.value().changedHere && m_state.pendingBackendDates.contains(name))
                    m_state.backendDates.insert(name, m_state.pendingBackendDates.value(name));
                m_state.pendingPulls.remove(name);
                m_state.pendingBackendDates.remove(name);
                break;
            case SyncLogic::PendingPullResolution::applyStaged:
                break;
            }
        }

        // Uploads; a file whose download waits, or could not be had in this run, is held back.
        QStringList uploads;
        for (const QString& name : SyncLogic::planPush(snapshot, m_state.pushedMTimes)) {
            if (!m_state.pendingPulls.contains(name) && !notReceived.contains(name))
                uploads << name;
        }
        // Once an upload has gone out, the backend's date of the version held here is no longer
        // known until its answer tells the new one: kept, it would make a stored upload whose answer
        // was lost look like another computer's version. Saved before, for a run that never ends.
        bool forgotten = false;
        for (const QString& name : uploads)
            forgotten = m_state.backendDates.remove(name) > 0 || forgotten;
        if (forgotten)
            persist();
        int uploaded = 0;
        for (const QString& name : uploads) {
            const SyncFiles::FileRead file = co_await QtConcurrent::run(
                &SyncFiles::readFile, SyncFiles::livePath(directory, name), kMaxBlobBytes);
            ensureAlive();
            if (file.tooLarge) {
                logSkipped(name, file.size);
                continue;
            }
            if (!file.bytes)
                continue;
            const QByteArray reply = co_await send(blobURL(base, name), QByteArrayLiteral("PUT"),
                                                   credential.sessionToken, *file.bytes);
            ensureAlive();
            if (const auto backendDate = uploadedDate(reply, name))
                m_state.backendDates.insert(name, *backendDate);
            // The date read at the start: a file changed during the upload goes up again next run.
            m_state.pushedMTimes.insert(name, snapshotDate(name));
            ++uploaded;
        }

        m_state.lastSyncAt = ranAt;
        m_state.lastError.reset();
        m_state.blobCount = staged + uploaded;
        persist();
        const SyncState result = m_state;
        co_return result;
    } catch (...) {
        if (self) {
            // What the run did before it failed stays recorded; the count is the last success's.
            m_state.lastSyncAt = ranAt;
            m_state.lastError = describeException(std::current_exception());
            persist();
        }
        throw;
    }
}

QString SyncService::backendBase() const {
    QString base = m_config.backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().startsWith(QLatin1String("http")) || url.host().isEmpty())
        throw SyncError::notConfigured(QStringLiteral("bad backend URL: ") + m_config.backendBaseUrl);
    return base;
}

QUrl SyncService::blobURL(const QString& base, const QString& name) {
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid())
        throw SyncError::notConfigured(QStringLiteral("bad backend URL: ") + base);
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QStringLiteral("sync/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
    url.setPath(path, QUrl::StrictMode);
    return url;
}

QCoro::Task<QList<SyncManifestEntry>> SyncService::fetchManifest(QString base, QString token) {
    const QByteArray body =
        co_await send(blobURL(base, QStringLiteral("manifest")), QByteArrayLiteral("GET"), token, {}, true);
    try {
        co_return SyncManifestEntry::listFromJson(body);
    } catch (const Error& e) {
        throw SyncError::decoding(e.description());
    }
}

QCoro::Task<QByteArray> SyncService::send(QUrl url, QByteArray method, QString token, QByteArray body,
                                          bool acceptsJson) {
    const QPointer<SyncService> self(this);
    const QPointer<QNetworkAccessManager> network = m_network;
    if (!network)
        throw NetworkError(QNetworkReply::UnknownNetworkError, QStringLiteral("no network access"));

    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    // The token goes to the configured backend only, never along a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (acceptsJson)
        request.setRawHeader("Accept", "application/json");
    if (method == "PUT")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QNetworkReply* const reply = method == "PUT" ? network->put(request, body) : network->get(request);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    co_await qCoro(reply).waitForFinished();
    if (!self)
        throw SyncError::cancelled();

    if (isTransportFailure(reply->error()))
        throw NetworkError::fromReply(*reply);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : -1;
    QByteArray data = reply->readAll();
    if (status >= 200 && status <= 299)
        co_return data;
    if (status == 401)
        throw SyncError::unauthorized();
    throw SyncError::http(status, serverReason(data, SyncError::kQuotedCharacters));
}

} // namespace wobblefen
