#include "situation/JpegData.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wobblefen {

std::optional<QByteArray> jpegData(const QImage& image, double maxDimension, double quality) {
    if (image.isNull())
        return std::nullopt;
    const int width = image.width();
    const int height = image.height();
    const double longer = std::max(width, height);
    // Multiplied before dividing, so the longer side comes out at exactly the limit (3000 × 1568
    // / 3000, where 3000 × (1568 / 3000) gives 1567.999…).
    const double targetWidth = longer > maxDimension ? std::trunc(width * maxDimension / longer) : width;
    const double targetHeight = longer > maxDimension ? std::trunc(height * maxDimension / longer) : height;
    if (!(targetWidth >= 1 && targetHeight >= 1))
        return std::nullopt;

    // Qt's smooth scaling averages areas when shrinking, where a smooth paint would only blend
    // neighbours.
    const QSize size{int(targetWidth), int(targetHeight)};
    const QImage scaled =
        size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage bitmap(size, QImage::Format_RGB32);
    if (scaled.isNull() || bitmap.isNull())
        return std::nullopt;
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        painter.drawImage(QPoint(0, 0), scaled);
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
    if (!writer.write(bitmap))
        return std::nullopt;
    return bytes;
}

} // namespace wobblefen
