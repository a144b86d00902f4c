#pragma once

#include "memes/MemeCommunityError.h"
#include "memes/MemeCommunityRecords.h"
#include "memes/MemeHttp.h"
#include "records/JSONFileStore.h"
#include "records/MarketConfig.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

// The client of the backend's community memes: the catalogue with its entity-tag cache, the
// subscribed folders downloaded as read-only packs below the memes folder's "Community", and
// submissions. Lives on the GUI thread; file hashing and writes run on worker threads. Catalogue
// replies are untrusted: no folder name or meme name ever addresses anything outside
// "Community/<name>/".
class MemeCommunityService final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxSubmissionBytes = 8'388'608;
    static constexpr int maxPackFiles = 30;
    static constexpr qint64 maxPackTotalBytes = 20'971'520;
    static constexpr int maxPackNameLength = 80;
    static constexpr int maxNoteLength = 1000;
    static constexpr int refreshIntervalMinutes = 15;
    static const QStringList& allowedContentTypes();

    // One file of a pack submission.
    struct PackFile {
        QString path;
        QString contentType;
        QStringList emotions;
        bool operator==(const PackFile&) const = default;
    };

    // With a data folder the state lives in <directory>/community.json and is read from it here;
    // without one it lives in memory only. Nothing is created and no request is made.
    MemeCommunityService(std::optional<QString> directory, QString memesDirectory,
                         QNetworkAccessManager* network, MarketConfig config, QObject* parent = nullptr);

    const MemeCommunityState& state() const { return m_state; }
    // The deployment configuration it was built with; never changes.
    const MarketConfig& config() const { return m_config; }
    const QList<CommunityFolder>& cachedFolders() const { return m_state.cachedFolders; }
    const QStringList& subscribedFolderNames() const { return m_state.subscribedFolders; }

    // ---- transport ----
    // The configured base URL without one trailing "/"; throws notConfigured.
    QString backendBase() const;
    static QUrl communityURL(const QString& base);
    static QUrl submissionsURL(const QString& base);
    // The backend's "reason", else the first 200 characters of a UTF-8 body, else "".
    static QString serverReason(const QByteArray& body);
    // Adds "Authorization: Bearer <token>" for a present, non-empty token.
    static void applyAuth(QNetworkRequest& request, const std::optional<QString>& sessionToken);
    static std::optional<QString> contentType(const QString& fileExtension);

    // ---- catalogue ----
    // The catalogue, revalidated with the stored tag; every failure is kept in lastError.
    QCoro::Task<QList<CommunityFolder>> fetchManifest();

    // ---- subscriptions ----
    // Fails (FileError, with the reason) when the folder's directory cannot be made, and the folder
    // is then not subscribed.
    QCoro::Task<void> subscribe(QString folder, QDateTime now);
    // `folderID` is the library's id, "community/<slug>"; never fails.
    void unsubscribe(const QString& folderID);
    QCoro::Task<void> refresh(QDateTime now);
    // Refreshes when 15 minutes have passed since the last attempt; tells whether it tried.
    QCoro::Task<bool> refreshIfDue(QDateTime now);
    // Downloads one folder into Community/<name>/ with its manifest; never fails. Gives the reason
    // when the folder's directory could not be made (and nothing was downloaded), else nothing.
    QCoro::Task<std::optional<QString>> syncFolder(CommunityFolder folder, QString base);
    void removeLocalFolder(const QString& name);
    // One catalogue meme's file, held to the size and digest the catalogue gives for it. Throws
    // MemeHttp::TransportError, MemeCommunityError::rejected for a status outside 2xx, and
    // DecodeError, naming both, for a body that is not the listed file.
    static QCoro::Task<QByteArray> downloadMeme(QPointer<QNetworkAccessManager> network,
                                                QNetworkRequest request, CommunityMeme meme, qint64 maxBytes);
    // A catalogue folder name that can name a folder below "Community": not empty, ".", "..", and
    // free of "/", "\" and NUL.
    static bool isUsableFolderName(const QString& name);
    // A catalogue meme's file name that can be stored.
    static bool isUsableFilename(const QString& filename);

    // ---- submissions ----
    QCoro::Task<MemeSubmissionAck> submit(QString memeFile, QString contentType, QStringList emotions,
                                          std::optional<QString> note, std::optional<QString> sessionToken);
    QCoro::Task<MemePackSubmissionAck> submitPack(QString name, std::optional<QString> note,
                                                  QList<PackFile> files, std::optional<QString> sessionToken);
    QCoro::Task<MemeSubmissionsMine> mySubmissions(std::optional<QString> sessionToken);
    static std::optional<QString> packNameProblem(const QString& name);

private:
    QString communityDirectory() const;
    void persist();
    void recordRefreshFailure(const QDateTime& now, const std::exception_ptr& error);
    // Refuses to send a session token anywhere but https (or this computer).
    void checkTokenTransport(const QString& base, const std::optional<QString>& sessionToken) const;
    QCoro::Task<MemeHttp::Reply> send(QUrl url, QByteArray method, QByteArray body,
                                      std::optional<QString> sessionToken, int timeoutMs, bool json);

    MemeCommunityState m_state;
    MarketConfig m_config;
    std::optional<JSONFileStore> m_store;
    QPointer<QNetworkAccessManager> m_network;
    QString m_memesDirectory;
};

} // namespace wobblefen
