#include "memes/MemeDecoder.h"
#include "memes/ApngDecoder.h"

#include "memes/MemeTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QList<QSize> sizes(const MemeAnimation& animation) {
    QList<QSize> result;
    for (const QImage& frame : animation.frames())
        result << frame.size();
    return result;
}

// Compares colours without their exact rounding.
bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 8 && std::abs(qGreen(a) - b.green()) < 8 &&
           std::abs(qBlue(a) - b.blue()) < 8;
}

} // namespace

TEST(MemeDecoderTest, GifKeepsTheFirst120FramesAndItsOwnDelays) {
    const auto long_ = MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("frames200.gif")));
    ASSERT_TRUE(long_);
    ASSERT_EQ(long_->frames().size(), 120);
    // Each frame says 0.01 s, which becomes 0.02 s.
    for (double d : long_->durations())
        EXPECT_DOUBLE_EQ(d, 0.02);
    // The frames cycle through the four palette colours: frame 5 is the second colour again.
    EXPECT_TRUE(near(long_->frames().at(5).pixel(0, 0), Qt::red));

    // 0.01 s, no delay at all, 0.25 s.
    const auto delays = MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("delays.gif")));
    ASSERT_TRUE(delays);
    EXPECT_EQ(delays->durations(), (QList<double>{0.02, 0.1, 0.25}));
    EXPECT_TRUE(near(delays->frames().at(1).pixel(0, 0), Qt::green));
}

TEST(MemeDecoderTest, AnimatedWebPAndApngKeepTheirFramesAndDurations) {
    const auto webp = MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("wave.webp")));
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->durations(), (QList<double>{0.05, 0.07, 0.09}));
    EXPECT_EQ(sizes(*webp), QList<QSize>(3, QSize(6, 4)));
    EXPECT_TRUE(near(webp->frames().at(2).pixel(0, 0), Qt::blue));

    const QString apng = memeFixture(QStringLiteral("spin.png"));
    EXPECT_TRUE(ApngDecoder::isApng(apng));
    EXPECT_FALSE(ApngDecoder::isApng(memeFixture(QStringLiteral("wide.png"))));
    const auto spin = MemeDecoder::decodeAnimation(apng);
    ASSERT_TRUE(spin);
    // 30 ms, 10 ms (raised to 20 ms) and a frame without a delay (0.1 s).
    ASSERT_EQ(spin->durations().size(), 3);
    EXPECT_NEAR(spin->durations().at(0), 0.03, 1e-9);
    EXPECT_NEAR(spin->durations().at(1), 0.02, 1e-9);
    EXPECT_NEAR(spin->durations().at(2), 0.1, 1e-9);
    EXPECT_EQ(sizes(*spin), QList<QSize>(3, QSize(10, 8)));
    EXPECT_TRUE(near(spin->frames().at(0).pixel(0, 0), Qt::red));
    EXPECT_TRUE(near(spin->frames().at(1).pixel(0, 0), Qt::green));
    // The last frame is half transparent blue, kept premultiplied for drawing.
    EXPECT_EQ(spin->frames().at(2).format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_NEAR(qAlpha(spin->frames().at(2).pixel(0, 0)), 128, 2);
}

TEST(MemeDecoderTest, StillsAreBoundedAndTurned) {
    // 600 x 300 becomes 512 x 256, one frame of 0.1 s.
    const auto wide = MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("wide.png")));
    ASSERT_TRUE(wide);
    EXPECT_EQ(sizes(*wide), QList<QSize>{QSize(512, 256)});
    EXPECT_EQ(wide->durations(), QList<double>{0.1});

    // Stored 40 x 20 with its left half red and the orientation "turn a quarter clockwise".
    const auto turned = MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("turned.jpg")));
    ASSERT_TRUE(turned);
    EXPECT_EQ(sizes(*turned), QList<QSize>{QSize(20, 40)});
    EXPECT_TRUE(near(turned->frames().first().pixel(10, 5), Qt::red));
    EXPECT_TRUE(near(turned->frames().first().pixel(10, 35), Qt::blue));

    // Small images are never enlarged.
    EXPECT_EQ(MemeDecoder::boundedSize(QSize(30, 20)), QSize(30, 20));
    EXPECT_EQ(MemeDecoder::boundedSize(QSize(1000, 2000)), QSize(256, 512));
    EXPECT_EQ(MemeDecoder::boundedSize(QSize(5000, 1)), QSize(512, 1));
}

TEST(MemeDecoderTest, FrameDelayFallsBackAndHasAFloor) {
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(std::nullopt), 0.1);
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(0), 0.1);
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(-40), 0.1);
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(10), 0.02);
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(20), 0.02);
    EXPECT_DOUBLE_EQ(MemeDecoder::frameDelay(250), 0.25);
}

TEST(MemeDecoderTest, BadFilesGiveNothing) {
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const QByteArray gif = memeFixtureBytes(QStringLiteral("frames200.gif"));
    const QByteArray png = memeFixtureBytes(QStringLiteral("wide.png"));
    const QByteArray apng = memeFixtureBytes(QStringLiteral("spin.png"));
    const QByteArray webp = memeFixtureBytes(QStringLiteral("wave.webp"));
    putFile(path("cut.gif"), gif.left(gif.size() / 2));
    putFile(path("cut.png"), png.left(png.size() / 2));
    putFile(path("cut-apng.png"), apng.left(apng.size() / 2));
    putFile(path("cut.webp"), webp.left(webp.size() / 2));
    putFile(path("words.gif"), "not an image at all");
    putFile(path("empty.png"), "");
    QDir().mkpath(path("folder.png"));

    for (const char* name : {"cut.gif", "cut.png", "cut-apng.png", "cut.webp", "words.gif", "empty.png",
                             "folder.png", "missing.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MemeDecoder::decodeAnimation(path(name)));
    }
    EXPECT_FALSE(MemeDecoder::isImage(path("words.gif")));
    EXPECT_FALSE(MemeDecoder::isImage(path("folder.png")));

    // Declared sizes beyond the allocation limit are refused, not allocated.
    EXPECT_FALSE(MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("huge.png"))));
    EXPECT_FALSE(MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("huge-screen.gif"))));
    EXPECT_TRUE(ApngDecoder::isApng(memeFixture(QStringLiteral("huge-apng.png"))));
    EXPECT_FALSE(MemeDecoder::decodeAnimation(memeFixture(QStringLiteral("huge-apng.png"))));

    // A PNG under a GIF's name is still a PNG.
    putFile(path("really-a-png.gif"), png);
    const auto mislabelled = MemeDecoder::decodeAnimation(path("really-a-png.gif"));
    ASSERT_TRUE(mislabelled);
    EXPECT_EQ(sizes(*mislabelled), QList<QSize>{QSize(512, 256)});
}
