#include "ui/memes/MemeDropItem.h"

#include "ui/memes/MemeDrag.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

namespace wobblefen {

namespace MemeDrag {

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u"..");
}

std::optional<QString> plainFileName(const QByteArray& payload) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString name = decoder.decode(payload);
    if (decoder.hasError() || !isPlainFileName(name))
        return std::nullopt;
    return name;
}

} // namespace MemeDrag

namespace {

const char* const kImageFormats[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/tiff"};

QList<QString> localFiles(const QMimeData& mime) {
    QList<QString> files;
    if (!mime.hasUrls())
        return files;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    return files;
}

std::optional<QString> imageFormat(const QMimeData& mime) {
    for (const char* format : kImageFormats)
        if (mime.hasFormat(QString::fromLatin1(format)))
            return QString::fromLatin1(format);
    for (const QString& format : mime.formats())
        if (format.startsWith(u"image/"))
            return format;
    return std::nullopt;
}

} // namespace

QList<MemeDropItem> MemeDropItem::fromMimeData(const QMimeData& mime) {
    QList<MemeDropItem> items;
    const QList<QString> files = localFiles(mime);
    if (!files.isEmpty()) {
        for (const QString& file : files)
            items << MemeDropItem{Kind::file, file, {}, {}};
    } else if (const auto format = imageFormat(mime)) {
        items << MemeDropItem{Kind::image, {}, mime.data(*format), {}};
    } else if (mime.hasImage()) {
        items << MemeDropItem{Kind::image, {}, {}, qvariant_cast<QImage>(mime.imageData())};
    }
    if (mime.hasFormat(QString::fromLatin1(MemeDrag::type)))
        items << MemeDropItem{Kind::card, {}, mime.data(QString::fromLatin1(MemeDrag::type)), {}};
    return items;
}

bool MemeDropItem::offersFileOrImage(const QMimeData& mime) {
    return !localFiles(mime).isEmpty() || imageFormat(mime).has_value() || mime.hasImage();
}

QByteArray pngDataForDrop(const MemeDropItem& item) {
    QImage image = item.image;
    if (image.isNull() && !item.data.isEmpty()) {
        QBuffer buffer;
        buffer.setData(item.data);
        QImageReader reader(&buffer);
        // The first frame only: an animation becomes one still picture.
        image = reader.read();
    }
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG"))
        return {};
    return png;
}

} // namespace wobblefen
