#include "ui/pet/MascotBitmap.h"

#include <QList>
#include <QPoint>

namespace wobblefen {

namespace {

// Writes opaque pixels into a premultiplied ARGB image, dropping anything outside it.
class PixelWriter {
public:
    explicit PixelWriter(QImage& image) : m_image(image) {}

    void setPx(int row, int col, PixelRGB rgb) {
        if (row < 0 || col < 0 || row >= m_image.height() || col >= m_image.width())
            return;
        reinterpret_cast<QRgb*>(m_image.scanLine(row))[col] = qRgb(rgb.r, rgb.g, rgb.b);
    }

    void setCell(int row, int col, PixelRGB rgb, int scale) {
        for (int i = 0; i < scale; ++i) {
            for (int j = 0; j < scale; ++j)
                setPx(row * scale + i, col * scale + j, rgb);
        }
    }

private:
    QImage& m_image;
};

// Two square lens frames, outline only, and the bridge between them; (row, col) relative to the
// glasses' anchor.
const QList<QPoint>& sunglassesShape() {
    static const QList<QPoint> shape = [] {
        QList<QPoint> cells; // x = col, y = row
        for (int left : {3, 9}) {
            for (int r = 0; r < 4; ++r) {
                for (int c = left; c < left + 4; ++c) {
                    if (r == 0 || r == 3 || c == left || c == left + 3)
                        cells << QPoint(c, r);
                }
            }
        }
        cells << QPoint(7, 1) << QPoint(8, 1);
        return cells;
    }();
    return shape;
}

const QList<QPoint>& lensFill() {
    static const QList<QPoint> fill = {{4, 1}, {5, 1}, {4, 2}, {5, 2}, {10, 1}, {11, 1}, {10, 2}, {11, 2}};
    return fill;
}

constexpr PixelRGB kGlasses = PixelRGB::hex(0x121216);
constexpr PixelRGB kGlint = PixelRGB::hex(0xF0F0F5);
constexpr PixelRGB kDeck[] = {PixelRGB::hex(0x9696A3), PixelRGB::hex(0x7E7E8B), PixelRGB::hex(0x686875)};
constexpr PixelRGB kLidEdge = PixelRGB::hex(0x3C3C44);
constexpr PixelRGB kLid = PixelRGB::hex(0x565660);
constexpr PixelRGB kLidRim = PixelRGB::hex(0x6E6E7B);
constexpr PixelRGB kLogo = PixelRGB::hex(0xE1E1E8);

void drawEyes(PixelWriter& out, const MascotSprite& sprite, const BitmapKey& key, int scale) {
    const int g = key.showGlasses ? 1 : 0;
    const int r = sprite.eyeRow;
    const PixelRGB colour = sprite.eyeColor;
    for (int c0 : sprite.eyeCols) {
        const int c = c0 + g;
        switch (key.eyeStyle) {
        case EyeStyle::normal:
            // Pupils follow the pointer by one cell; a look upward (dy = 1) is a smaller row.
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j)
                    out.setCell(r + i - key.dy, c + j + key.dx, colour, scale);
            }
            break;
        case EyeStyle::closed:
            out.setCell(r + 1, c, colour, scale);
            out.setCell(r + 1, c + 1, colour, scale);
            break;
        case EyeStyle::wide:
            for (int i = -1; i <= 1; ++i) {
                out.setCell(r + i, c, colour, scale);
                out.setCell(r + i, c + 1, colour, scale);
            }
            break;
        case EyeStyle::happy:
            out.setCell(r, c, colour, scale);
            out.setCell(r + 1, c - 1, colour, scale);
            out.setCell(r + 1, c + 1, colour, scale);
            break;
        }
    }
}

void drawLaptop(PixelWriter& out, PixelRGB paw, int pawFrame) {
    for (int i = 0; i < 3; ++i) {
        for (int x = 22; x <= 44; ++x)
            out.setPx(19 + i, x, kDeck[i]);
    }
    // The lid, seen from behind, leans back: its left edge is two pixels further right at the top.
    for (int y = 8; y <= 19; ++y) {
        const int x0 = 33 + (19 - y) / 4;
        out.setPx(y, x0, kLidEdge);
        for (int x = x0 + 1; x <= 42; ++x)
            out.setPx(y, x, kLid);
        out.setPx(y, 43, kLidRim);
    }
    for (int y = 12; y <= 14; ++y) {
        for (int x = 38; x <= 40; ++x)
            out.setPx(y, x, kLogo);
    }
    out.setPx(18 + pawFrame, 27, paw);
    out.setPx(18 + pawFrame, 28, paw);
    out.setPx(19 - pawFrame, 31, paw);
    out.setPx(19 - pawFrame, 32, paw);
}

} // namespace

QImage renderMascotBitmap(const MascotSprite& sprite, const BitmapKey& key) {
    const bool accessories = key.showGlasses;
    const int k = accessories ? 3 : 1;
    QImage image(MascotSprite::kColumns * k, (MascotSprite::kBodyRows + MascotSprite::kLegRows) * k,
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    PixelWriter out(image);

    const QSet<QChar> hidden = accessories ? sprite.hiddenWithGlasses : QSet<QChar>();
    for (const MascotCell& cell : sprite.cells(sprite.body, hidden))
        out.setCell(cell.row, cell.col, cell.rgb, k);
    for (const MascotCell& cell : sprite.cells(sprite.legRows(key.gait)))
        out.setCell(cell.row + MascotSprite::kBodyRows, cell.col, cell.rgb, k);
    if (!accessories) {
        for (const MascotGridPosition& claw : sprite.claws)
            out.setCell(claw.row, claw.col, sprite.pawColor, k);
    }
    drawEyes(out, sprite, key, k);
    if (accessories) {
        const int anchorRow = sprite.glassesRowOffset();
        for (const QPoint& cell : sunglassesShape())
            out.setCell(anchorRow + cell.y(), cell.x() + 1, kGlasses, k);
        for (const QPoint& cell : lensFill())
            out.setCell(anchorRow + cell.y(), cell.x() + 1, kGlasses, k);
        out.setCell(sprite.eyeRow, 5, kGlint, k);
        out.setCell(sprite.eyeRow, 11, kGlint, k);
    }
    if (key.showLaptop)
        drawLaptop(out, sprite.pawColor, key.pawFrame);
    return image;
}

} // namespace wobblefen
