#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace wobblefen {

// The community browser's thumbnails: each fetched on demand over the browser's own network
// manager (no credentials, no cookies), cut off past the catalogue's 8,388,608-byte bound, and
// decoded at the card's size on a worker thread. Nothing is cached here. Closing the browser aborts
// whatever is still in flight.
class CommunityThumbnailLoader final : public QObject {
    Q_OBJECT
public:
    explicit CommunityThumbnailLoader(QObject* parent = nullptr);
    ~CommunityThumbnailLoader() override;

    // Fetches `url` and hands `done` the image scaled to fill `size` and cropped, or a null image
    // when it cannot be had; `done` is called only while `context` lives, on the GUI thread.
    void load(const QUrl& url, QSize size, QObject* context, std::function<void(QImage)> done);
    // Aborts every fetch in flight; their callers are not called.
    void abortAll();

    // Fetches started since this loader was made.
    int requestCount() const { return m_requestCount; }
    int inFlight() const { return int(m_replies.size()); }
    QNetworkAccessManager& network() const { return *m_network; }

    // The first frame of an image's bytes, read at a size that fills `size` and cropped to it.
    static QImage decode(const QByteArray& bytes, QSize size);

private:
    QNetworkAccessManager* m_network;
    QSet<QNetworkReply*> m_replies;
    int m_requestCount = 0;
    bool m_aborting = false;
};

} // namespace wobblefen
