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
    const double scale = std::min(maxDimension / double(std::max(width, height)), 1.0);
    const double targetWidth = std::trunc(width * scale);
    const double targetHeight = std::trunc(height * scale);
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
