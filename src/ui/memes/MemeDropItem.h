#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class QMimeData;

namespace wobblefen {

// One dragged item as the editor's drop handlers see it: a local file, an image payload (raw bytes
// of an image format, or an already decoded image), or a meme card's payload.
struct MemeDropItem {
    enum class Kind { file, image, card };
    Kind kind = Kind::file;
    // kind file: the local path.
    QString path;
    // kind image: the encoded bytes (empty when `image` holds the decoded picture); kind card: the
    // payload.
    QByteArray data;
    QImage image;

    // The items of a drop: one per local file URL; else one image item, by the first format present
    // of PNG, JPEG, GIF, WebP, TIFF, any image, a decoded image; plus the card item when the card
    // type is present. URLs that are not local files are passed over.
    static QList<MemeDropItem> fromMimeData(const QMimeData& mime);
    // Whether a drag offers a local file or an image (what a section accepts).
    static bool offersFileOrImage(const QMimeData& mime);
};

// The image as one still PNG, or empty when the bytes are no readable image (or one Qt's
// allocation limit refuses). Runs on any thread.
QByteArray pngDataForDrop(const MemeDropItem& item);

} // namespace wobblefen
