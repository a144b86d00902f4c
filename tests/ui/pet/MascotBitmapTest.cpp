#include "ui/pet/MascotBitmap.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QRgb opaqueRgb(quint32 rgb) {
    return 0xFF000000u | rgb;
}

BitmapKey keyFor(const MascotSprite& sprite, bool accessories = false, int pawFrame = 0) {
    BitmapKey key;
    key.sprite = sprite.id;
    key.showGlasses = key.showLaptop = accessories;
    key.pawFrame = pawFrame;
    return key;
}

} // namespace

TEST(MascotBitmapTest, SizeAndOpaquePixelsOnly) {
    for (bool accessories : {false, true}) {
        const QImage image =
            renderMascotBitmap(MascotSprite::mouse(), keyFor(MascotSprite::mouse(), accessories));
        EXPECT_EQ(image.size(), accessories ? QSize(48, 24) : QSize(16, 8));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                EXPECT_TRUE(alpha == 0 || alpha == 255) << x << "," << y;
            }
        }
    }
}

TEST(MascotBitmapTest, CellsBeyondTheEdgeAreDroppedNotWrapped) {
    MascotSprite edge = MascotSprite::mouse();
    edge.id = QStringLiteral("edge");
    edge.body = QStringList(6, QString(16, u'.'));
    edge.legs.clear();
    edge.eyeRow = 0;
    edge.eyeCols = {15};
    BitmapKey key = keyFor(edge);
    const QImage still = renderMascotBitmap(edge, key);
    EXPECT_EQ(still.pixel(15, 0), opaqueRgb(0x282224));
    EXPECT_EQ(still.pixel(15, 1), opaqueRgb(0x282224));
    EXPECT_EQ(qAlpha(still.pixel(0, 1)), 0); // column 16 of row 0 would land here
    EXPECT_EQ(qAlpha(still.pixel(0, 2)), 0);

    key.dx = 1;
    key.dy = 1; // pupils up and right: entirely outside
    const QImage gone = renderMascotBitmap(edge, key);
    for (int y = 0; y < gone.height(); ++y) {
        for (int x = 0; x < gone.width(); ++x)
            EXPECT_EQ(qAlpha(gone.pixel(x, y)), 0) << x << "," << y;
    }
}

TEST(MascotBitmapTest, LaptopLidLeansAndPawsTakeTurns) {
    const MascotSprite& mouse = MascotSprite::mouse();
    const QImage frame0 = renderMascotBitmap(mouse, keyFor(mouse, true, 0));
    EXPECT_EQ(frame0.pixel(35, 8), opaqueRgb(0x3C3C44));  // left edge at the top
    EXPECT_EQ(frame0.pixel(33, 19), opaqueRgb(0x3C3C44)); // ... and at the bottom, over the deck
    EXPECT_EQ(frame0.pixel(34, 19), opaqueRgb(0x565660));
    EXPECT_EQ(frame0.pixel(43, 12), opaqueRgb(0x6E6E7B));
    EXPECT_EQ(frame0.pixel(44, 19), opaqueRgb(0x9696A3));
    EXPECT_EQ(frame0.pixel(22, 21), opaqueRgb(0x686875));
    const QRgb paw = opaqueRgb(0x968E8C);
    EXPECT_EQ(frame0.pixel(27, 18), paw);
    EXPECT_EQ(frame0.pixel(28, 18), paw);
    EXPECT_EQ(frame0.pixel(31, 19), paw);
    EXPECT_EQ(frame0.pixel(32, 19), paw);
    const QImage frame1 = renderMascotBitmap(mouse, keyFor(mouse, true, 1));
    EXPECT_EQ(frame1.pixel(27, 19), paw);
    EXPECT_EQ(frame1.pixel(31, 18), paw);
    EXPECT_EQ(frame1.pixel(31, 19), opaqueRgb(0x9696A3));
}

TEST(MascotBitmapTest, ClawsOnlyWithoutAccessoriesAndLegsPerGait) {
    const MascotSprite& crab = MascotSprite::tarvo();
    EXPECT_EQ(renderMascotBitmap(crab, keyFor(crab)).pixel(0, 2), opaqueRgb(0xE2703A));
    EXPECT_EQ(qAlpha(renderMascotBitmap(crab, keyFor(crab, true)).pixel(1, 7)), 0);

    const MascotSprite& mouse = MascotSprite::mouse();
    BitmapKey walking = keyFor(mouse);
    walking.gait = MascotGait::walkA; // outer legs one column out
    EXPECT_EQ(qAlpha(renderMascotBitmap(mouse, keyFor(mouse)).pixel(0, 7)), 0);
    EXPECT_EQ(renderMascotBitmap(mouse, walking).pixel(0, 7), opaqueRgb(0xBA908C));
}
