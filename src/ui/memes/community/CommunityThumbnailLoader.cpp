#include "ui/memes/community/CommunityThumbnailLoader.h"

#include "ui/memes/community/CommunityMemeAdd.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent>

#include <memory>

namespace wobblefen {

CommunityThumbnailLoader::CommunityThumbnailLoader(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

CommunityThumbnailLoader::~CommunityThumbnailLoader() {
    abortAll();
}

void CommunityThumbnailLoader::abortAll() {
    m_aborting = true;
    const QSet<QNetworkReply*> replies = std::exchange(m_replies, {});
    for (QNetworkReply* reply : replies)
        reply->abort();
    m_aborting = false;
}

QImage CommunityThumbnailLoader::decode(const QByteArray& bytes, QSize size) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty())
        reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                      size.height());
}

void CommunityThumbnailLoader::load(const QUrl& url, QSize size, QObject* context,
                                    std::function<void(QImage)> done) {
    ++m_requestCount;
    QNetworkReply* reply = m_network->get(CommunityMemeAdd::imageRequest(url));
    m_replies.insert(reply);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto cutOff = [reply, tooLarge] {
        *tooLarge = true;
        reply->abort();
    };
    // A declared length past the bound is refused before any of it arrives.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, cutOff] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!*tooLarge && length.isValid() && length.toLongLong() > CommunityMemeAdd::kMaxImageBytes)
            cutOff();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, cutOff] {
        if (*tooLarge)
            return;
        *body += reply->readAll();
        if (body->size() > CommunityMemeAdd::kMaxImageBytes)
            cutOff();
    });
    QPointer<QObject> target(context);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge, target, size, done] {
        reply->deleteLater();
        if (m_aborting || !m_replies.remove(reply) || !target)
            return;
        if (!*tooLarge)
            *body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge || body->size() > CommunityMemeAdd::kMaxImageBytes ||
            reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            done(QImage());
            return;
        }
        auto* watcher = new QFutureWatcher<QImage>(target);
        connect(watcher, &QFutureWatcher<QImage>::finished, watcher, [watcher, done] {
            watcher->deleteLater();
            done(watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(&CommunityThumbnailLoader::decode, *body, size));
    });
}

} // namespace wobblefen
