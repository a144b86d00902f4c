#include "situation/JpegData.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

TEST(JpegDataTest, ScalesDownNeverUp) {
    const struct {
        const char* label;
        QSize source;
        double maxDimension;
        QSize expected;
    } cases[] = {
        {"screenshot of a large display", {4000, 3000}, 1568, {1568, 1176}},
        {"small image kept", {800, 600}, 1568, {800, 600}},
        {"meeting frame", {1920, 1080}, 768, {768, 432}},
        {"portrait", {1080, 1920}, 768, {432, 768}},
        {"sides truncated", {1000, 333}, 500, {500, 166}},
        {"exactly the limit", {768, 100}, 768, {768, 100}},
        {"the longer side lands on the limit", {3000, 2000}, 1568, {1568, 1045}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes =
            jpegData(filled(c.source.width(), c.source.height(), Qt::darkCyan), c.maxDimension, 0.7);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->startsWith("\xFF\xD8"));
        EXPECT_EQ(QImage::fromData(*bytes, "JPEG").size(), c.expected);
    }
}

TEST(JpegDataTest, OpaqueRgbAtTheGivenQuality) {
    // Transparent parts come out black; no alpha survives.
    const auto clear = jpegData(filled(64, 64, QColor(255, 255, 255, 0), QImage::Format_ARGB32), 768, 0.9);
    ASSERT_TRUE(clear);
    const QImage decoded = QImage::fromData(*clear, "JPEG");
    EXPECT_FALSE(decoded.hasAlphaChannel());
    EXPECT_LT(qGray(decoded.pixel(32, 32)), 8);

    QImage noisy(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noisy.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x ^ y) % 256, (x * y) % 256));
    const auto low = jpegData(noisy, 768, 0.2);
    const auto high = jpegData(noisy, 768, 0.95);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size(), high->size());
}

TEST(JpegDataTest, NothingWhenNoBitmapCanBeMade) {
    EXPECT_FALSE(jpegData(QImage(), 768, 0.7));
    EXPECT_FALSE(jpegData(filled(1, 3000, Qt::red), 768, 0.7)); // width shrinks below one pixel
}
