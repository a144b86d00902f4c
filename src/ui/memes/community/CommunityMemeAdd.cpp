#include "ui/memes/community/CommunityMemeAdd.h"

#include "coordinator/VovCoordinator.h"
#include "core/Error.h"
#include "core/Log.h"
#include "memes/MemeCommunityService.h"
#include "memes/MemeLibraryConstants.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace wobblefen::CommunityMemeAdd {

namespace {

// A file name's longest form in bytes on the file systems we meet.
constexpr qsizetype kMaxNameBytes = 255;

bool onlyDots(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'.'; });
}

} // namespace

std::optional<QUrl> imageURL(const QString& backendBaseUrl, const QString& id) {
    QString base = backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    if (base.isEmpty() || id.isEmpty())
        return std::nullopt;
    const QUrl parsedBase(base, QUrl::StrictMode);
    const QString scheme = parsedBase.scheme().toLower();
    if (!parsedBase.isValid() || (scheme != u"http" && scheme != u"https") || parsedBase.host().isEmpty())
        return std::nullopt;
    const QUrl url(base + QStringLiteral("/memes/community/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                   QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QNetworkRequest imageRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(60000);
    return request;
}

QString plainFilename(const QString& filename) {
    QString name = filename;
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    name.remove(QChar(0));
    if (name.isEmpty() || onlyDots(name))
        return QStringLiteral("meme");
    return name;
}

QString temporaryFileName(const QString& filename, const QUuid& uuid) {
    const QString prefix = kTemporaryPrefix + uuid.toString(QUuid::WithoutBraces).toUpper() + u'-';
    QString name = plainFilename(filename);
    // A name too long for the file system keeps its end, where the extension is.
    while (!name.isEmpty() && QFile::encodeName(prefix + name).size() > kMaxNameBytes)
        name.remove(0, 1);
    return prefix + (name.isEmpty() || onlyDots(name) ? QStringLiteral("meme") : name);
}

std::optional<MemeEmotion> chosenEmotion(const QStringList& emotions) {
    for (const QString& tag : emotions)
        if (const auto emotion = enumFromName<MemeEmotion>(tag))
            return emotion;
    return std::nullopt;
}

bool writeExclusive(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    return ::close(fd) == 0;
}

QCoro::Task<QString> downloadAndImport(QPointer<VovCoordinator> coordinator, CommunityMeme meme, QUrl url) {
    const QString couldNotDownload = QStringLiteral("Couldn't download ") + meme.filename + u'.';
    if (!coordinator)
        co_return couldNotDownload;
    QByteArray body;
    try {
        body = co_await MemeCommunityService::downloadMeme(
            QPointer<QNetworkAccessManager>(&coordinator->network()), imageRequest(url), meme,
            kMaxImageBytes);
    } catch (...) {
        rurezLog(QStringLiteral("community meme ") + meme.filename + QStringLiteral(" add failed"),
                 describeException(std::current_exception()));
        co_return couldNotDownload;
    }

    // A folder only this user can enter, removed with everything in it when the add ends.
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/wobblefen-community-XXXXXX"));
    const QString failed = QStringLiteral("community meme ") + meme.filename + QStringLiteral(" add failed");
    if (!folder.isValid()) {
        rurezLog(failed, QStringLiteral("no temporary folder: ") + folder.errorString());
        co_return couldNotDownload;
    }
    const QString path = folder.filePath(temporaryFileName(meme.filename, QUuid::createUuid()));
    const bool written = co_await QtConcurrent::run(&writeExclusive, path, body);
    if (!written) {
        rurezLog(failed, QStringLiteral("could not write ") + path);
        co_return couldNotDownload;
    }
    if (!coordinator)
        co_return couldNotDownload;

    QStringList sources;
    sources << path;
    const MemeLibrary::ImportResult result = co_await coordinator->importMemeImages(
        sources, chosenEmotion(meme.emotions), MemeLibraryConstants::defaultFolderID());
    QFile::remove(path);
    if (result.imported.isEmpty()) {
        rurezLog(failed,
                 QStringLiteral("the download of %1 bytes is no image the library can use").arg(body.size()));
        co_return QString(QStringLiteral("Couldn't use ") + meme.filename + u'.');
    }
    co_return QString(QStringLiteral("Added ") + meme.filename + QStringLiteral(" to My Memes."));
}

} // namespace wobblefen::CommunityMemeAdd
