#include "memes/MemeDecoder.h"

#include "memes/ApngDecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

// Frames are kept in the formats QPainter draws fastest.
QImage displayReady(QImage image) {
    const QImage::Format format = image.format();
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QImage bounded(QImage image) {
    const QSize target = MemeDecoder::boundedSize(image.size());
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Reads a GIF's blocks without decoding them.
class GifWalker {
public:
    explicit GifWalker(const QString& path) : m_file(path) {}

    std::optional<QList<std::optional<int>>> delays(int maxImages) {
        if (!m_file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray header = m_file.read(13);
        if (header.size() != 13 || !(header.startsWith("GIF87a") || header.startsWith("GIF89a")))
            return std::nullopt;
        const uchar flags = uchar(header.at(10));
        if ((flags & 0x80) && !skip(3 << ((flags & 0x07) + 1)))
            return std::nullopt;

        QList<std::optional<int>> delays;
        std::optional<int> pending;
        while (delays.size() < maxImages) {
            char introducer;
            if (!m_file.getChar(&introducer))
                return delays; // ends between blocks: complete, just without a trailer
            switch (uchar(introducer)) {
            case 0x21: {
                char label;
                if (!m_file.getChar(&label))
                    return std::nullopt;
                if (uchar(label) == 0xF9) {
                    const QByteArray block = m_file.read(6);
                    if (block.size() != 6 || uchar(block.at(0)) < 4)
                        return std::nullopt;
                    pending = int(uchar(block.at(2))) | int(uchar(block.at(3))) << 8;
                    if (!skip(uchar(block.at(0)) - 4) || !skipSubBlocks(uchar(block.at(5))))
                        return std::nullopt;
                } else if (!skipSubBlocks()) {
                    return std::nullopt;
                }
                break;
            }
            case 0x2C: {
                const QByteArray descriptor = m_file.read(9);
                if (descriptor.size() != 9)
                    return std::nullopt;
                const uchar local = uchar(descriptor.at(8));
                if ((local & 0x80) && !skip(3 << ((local & 0x07) + 1)))
                    return std::nullopt;
                char minimumCodeSize;
                if (!m_file.getChar(&minimumCodeSize) || !skipSubBlocks())
                    return std::nullopt;
                delays.append(std::exchange(pending, std::nullopt));
                break;
            }
            case 0x3B:
                return delays;
            default:
                return std::nullopt;
            }
        }
        return delays;
    }

private:
    bool skip(qint64 count) {
        if (count <= 0)
            return true;
        return m_file.read(count).size() == count;
    }

    // Skips a chain of data sub-blocks up to its terminator; `first` is a length already read.
    bool skipSubBlocks(int first = -1) {
        int length = first;
        for (;;) {
            if (length < 0) {
                char c;
                if (!m_file.getChar(&c))
                    return false;
                length = uchar(c);
            }
            if (length == 0)
                return true;
            if (!skip(length))
                return false;
            length = -1;
        }
    }

    QFile m_file;
};

} // namespace

bool MemeDecoder::isImage(const QString& path) {
    // Only regular files: a FIFO would block the reader forever.
    if (!QFileInfo(path).isFile())
        return false;
    QImageReader reader(path);
    return reader.canRead() && reader.imageCount() > 0;
}

std::optional<MemeAnimation> MemeDecoder::decodeAnimation(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;

    if (ApngDecoder::isApng(path)) {
        auto decoded = ApngDecoder::decode(
            path, kMaxFrames, [](QImage image) { return bounded(displayReady(std::move(image))); });
        if (!decoded)
            return std::nullopt;
        QList<double> durations;
        for (double delay : std::as_const(decoded->delaysMs))
            durations.append(frameDelay(delay));
        return MemeAnimation(std::move(decoded->images), std::move(durations));
    }

    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    int count = std::min(reader.imageCount(), kMaxFrames);
    // Qt's GIF reader reports a delay of 0.01 s as 0.1 s and cannot tell a missing delay from one of
    // 0.1 s; the file's own values are read instead. A GIF cut short also shows here: Qt would
    // give the frames before the cut without complaint.
    std::optional<QList<std::optional<int>>> gif;
    if (reader.format() == "gif") {
        gif = gifDelays(path, kMaxFrames);
        if (!gif)
            return std::nullopt;
        count = int(gif->size());
    }
    if (count < 1)
        return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid() && boundedSize(size) != size)
        reader.setScaledSize(boundedSize(size));

    QList<QImage> frames;
    QList<double> durations;
    frames.reserve(count);
    durations.reserve(count);
    for (int i = 0; i < count; ++i) {
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        frames.append(bounded(displayReady(std::move(image))));
        if (gif) {
            const std::optional<int> centiseconds = gif->at(i);
            durations.append(
                frameDelay(centiseconds ? std::optional<double>(*centiseconds * 10.0) : std::nullopt));
        } else {
            durations.append(frameDelay(reader.nextImageDelay()));
        }
    }
    return MemeAnimation(std::move(frames), std::move(durations));
}

double MemeDecoder::frameDelay(std::optional<double> delayMs) {
    if (!delayMs || !(*delayMs > 0))
        return kDefaultDelay;
    return std::max(*delayMs / 1000.0, kMinimumDelay);
}

QSize MemeDecoder::boundedSize(QSize size) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= kMaxPixelSize || size.isEmpty())
        return size;
    const auto scale = [longer](int side) {
        return std::max(1, int(std::lround(double(side) * kMaxPixelSize / longer)));
    };
    return {scale(size.width()), scale(size.height())};
}

std::optional<QList<std::optional<int>>> MemeDecoder::gifDelays(const QString& path, int maxImages) {
    return GifWalker(path).delays(maxImages);
}

} // namespace wobblefen
