#include "meetings/FrameHash.h"

#include <QImage>
#include <QPainter>

#include <bit>

namespace wobblefen::FrameHash {

quint64 dHash(const uchar* luma, int width, int height) {
    quint64 hash = 0;
    for (int y = 0; y < height; ++y) {
        const uchar* row = luma + qsizetype(y) * width;
        for (int x = 1; x < width; ++x)
            hash = (hash << 1) | (row[x] < row[x - 1] ? 1u : 0u);
    }
    return hash;
}

std::optional<quint64> dHash(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    QImage grey(kWidth, kHeight, QImage::Format_Grayscale8);
    if (grey.isNull())
        return std::nullopt;
    grey.fill(0);
    {
        QPainter painter(&grey);
        // Nearest-pixel scaling: one tiny draw per frame at two frames a second.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(0, 0, kWidth, kHeight), image);
    }
    uchar luma[kWidth * kHeight];
    for (int y = 0; y < kHeight; ++y) {
        const uchar* row = grey.constScanLine(y);
        std::copy(row, row + kWidth, luma + y * kWidth);
    }
    return dHash(luma, kWidth, kHeight);
}

int hamming(quint64 a, quint64 b) {
    return std::popcount(a ^ b);
}

} // namespace wobblefen::FrameHash
