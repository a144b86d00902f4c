#include "PetFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <functional>
#include <set>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Cell = std::pair<int, int>; // (row, col) of the figure grid

QImage grabOf(RurezView& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect boundsWhere(const QImage& image, const std::function<bool(QRgb)>& match) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

int countWhere(const QImage& image, const std::function<bool(QRgb)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += match(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

bool isOpaque(QRgb pixel) {
    return qAlpha(pixel) == 255;
}

// The figure of a 180 x 190 view at P = 8 spans x 26...154 and y 61...125 (in a neutral pose).
QRgb cellPixel(const QImage& image, int row, int col) {
    return image.pixel(26 + 8 * col + 4, 61 + 8 * row + 4);
}

std::set<Cell> cellsOfColour(const QImage& image, QRgb colour) {
    std::set<Cell> cells;
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 16; ++col) {
            if (cellPixel(image, row, col) == colour)
                cells.insert({row, col});
        }
    }
    return cells;
}

// Both eyes from the left eye's cells: the right eye sits six columns further.
std::set<Cell> bothEyes(std::initializer_list<Cell> left) {
    std::set<Cell> cells;
    for (const Cell& cell : left) {
        cells.insert(cell);
        cells.insert({cell.first, cell.second + 6});
    }
    return cells;
}

QImage solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

void moveMouse(RurezView& view, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
}

const QRgb kMouseEye = opaque(0x282224);

class RurezRenderTest : public PetFixture {};

} // namespace

TEST_F(RurezRenderTest, TransparentAroundAFigureOfSixteenByEightCells) {
    const struct {
        double sizeScale;
        int P;
    } cases[] = {{1, 8}, {0.5, 4}, {2, 10}}; // at 2 the width limits p to 10.59
    for (const auto& c : cases) {
        view->setSizeScale(c.sizeScale);
        const QImage image = grabOf(*view); // at T = 0 the idle pose is neutral
        EXPECT_EQ(boundsWhere(image, isOpaque), QRect(90 - 8 * c.P, 93 - 4 * c.P, 16 * c.P, 8 * c.P)) << c.P;
        // Nothing else is painted, not even faintly.
        EXPECT_EQ(boundsWhere(image, [](QRgb p) { return qAlpha(p) != 0; }), boundsWhere(image, isOpaque));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    // Too small for a cell: nothing at all.
    auto tiny = makeView(16, 9);
    EXPECT_TRUE(boundsWhere(grabOf(*tiny), [](QRgb p) { return qAlpha(p) != 0; }).isNull());
}

TEST_F(RurezRenderTest, EyeCellsPerStyleAndGaze) {
    const struct {
        const char* name;
        std::function<void(RurezView&)> setUp;
        std::set<Cell> eyes;
    } cases[] = {
        {"normal", [](RurezView&) {}, bothEyes({{2, 4}, {2, 5}, {3, 4}, {3, 5}})},
        {"looking up right",
         [](RurezView& v) {
             moveMouse(v, {170, 10});
         },
         bothEyes({{1, 5}, {1, 6}, {2, 5}, {2, 6}})},
        {"looking down left",
         [](RurezView& v) {
             moveMouse(v, {5, 185});
         },
         bothEyes({{3, 3}, {3, 4}, {4, 3}, {4, 4}})},
        {"blinking", [this](RurezView&) { clock.set(kStart + 3.75); }, bothEyes({{3, 4}, {3, 5}})},
        {"wide while responding, whatever the gaze",
         [](RurezView& v) {
             moveMouse(v, {170, 10});
             v.setState(RurezState::responding());
         },
         bothEyes({{1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 4}, {3, 5}})},
        {"happy when done", [](RurezView& v) { v.setState(RurezState::done(QStringLiteral("ok"))); },
         bothEyes({{2, 4}, {3, 3}, {3, 5}})},
        {"happy while petted", [](RurezView& v) { v.pet(); }, bothEyes({{2, 4}, {3, 3}, {3, 5}})},
    };
    for (const auto& c : cases) {
        auto fresh = makeView(180, 190);
        clock.set(kStart + 1); // no blink at T = 1
        c.setUp(*fresh);
        EXPECT_EQ(cellsOfColour(grabOf(*fresh), kMouseEye), c.eyes) << c.name;
        clock.set(kStart);
    }
}

TEST_F(RurezRenderTest, WorkingShowsGlassesAndLaptopWithoutTheNose) {
    clock.set(kStart + 1);
    view->setState(RurezState::working());
    clock.set(kStart + 1.45); // blend over, jitter near zero, paws in frame 1
    const QImage image = grabOf(*view);
    const QRgb glasses = opaque(0x121216);
    const QRgb glint = opaque(0xF0F0F5);
    for (Cell cell : std::initializer_list<Cell>{{1, 4}, {1, 10}, {4, 7}, {2, 8}, {2, 9}, {3, 6}, {3, 10}})
        EXPECT_EQ(cellPixel(image, cell.first, cell.second), glasses) << cell.first << "," << cell.second;
    EXPECT_EQ(cellPixel(image, 2, 5), glint);
    EXPECT_EQ(cellPixel(image, 2, 11), glint);
    EXPECT_TRUE(cellsOfColour(image, kMouseEye).empty()); // the eyes are under the glasses
    EXPECT_EQ(qAlpha(cellPixel(image, 4, 8)), 0);         // the nose is left out

    // The laptop, at a third of a cell: bitmap pixel (x, y) covers view pixels 26 + 8x/3, 61 + 8y/3.
    const auto laptopPixel = [&image](double x, double y) {
        return image.pixel(int(26 + 8 * (x + 0.5) / 3), int(61 + 8 * (y + 0.5) / 3));
    };
    EXPECT_EQ(laptopPixel(39, 13), opaque(0xE1E1E8));   // logo
    EXPECT_EQ(laptopPixel(24, 20), opaque(0x7E7E8B));   // deck
    EXPECT_EQ(laptopPixel(40, 9), opaque(0x565660));    // lid
    EXPECT_EQ(laptopPixel(27.5, 19), opaque(0x968E8C)); // left paw down in frame 1
    EXPECT_EQ(laptopPixel(31.5, 18), opaque(0x968E8C)); // right paw up
}

TEST_F(RurezRenderTest, BadgeOnlyWhileNotifying) {
    clock.set(kStart + 1);
    const QPoint onBadge(90 + 54 - 10, 190 - (97 + 1 + 37)); // left part of the circle
    EXPECT_EQ(qAlpha(grabOf(*view).pixel(onBadge)), 0);
    view->setState(RurezState::notify(QStringLiteral("reminder")));
    const QImage image = grabOf(*view);
    EXPECT_EQ(image.pixel(onBadge), opaque(0xFF3B30));
    // The white mark stands in the badge.
    const QRect badge(90 + 54 - 14, 190 - (97 + 1 + 37) - 14, 28, 28);
    EXPECT_GT(countWhere(image.copy(badge),
                         [](QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }),
              10);
}

TEST_F(RurezRenderTest, MemeReactionIsSizedToTheCardAndHidesTheFigure) {
    view->setState(RurezState::notify(QStringLiteral("reminder")));
    view->showMeme(MemeAnimation({solid(400, 100, QColor(0, 0, 255))}, {0.1}),
                   RurezView::kMemeDisplayDuration);
    const auto blue = [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; };
    // At once the card is 1 % of its size.
    EXPECT_LE(boundsWhere(grabOf(*view), blue).width(), 2);

    clock.advance(1); // the pop-in is over
    const QImage image = grabOf(*view);
    const QRect card = boundsWhere(image, blue);
    EXPECT_NEAR(card.width(), 124, 1);
    EXPECT_NEAR(card.height(), 31, 1);
    EXPECT_NEAR(card.center().x(), 90, 1);
    EXPECT_NEAR(card.center().y(), 95, 1);
    // No figure, no badge: only the card is painted.
    EXPECT_TRUE(
        boundsWhere(image, [](QRgb p) { return qAlpha(p) != 0; }).adjusted(1, 1, -1, -1).intersects(card));
    EXPECT_LE(boundsWhere(image, [](QRgb p) { return qAlpha(p) != 0; }).height(), 34);
}

TEST_F(RurezRenderTest, DefaultMemeStandsInForTheFigure) {
    view->setDefaultMeme(
        RurezView::SlotMeme{QStringLiteral("cat.png"), MemeAnimation({solid(200, 100, Qt::red)}, {1})});
    const QRect card = boundsWhere(grabOf(*view), [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60; });
    // The stage is the bounds less 5 % and 6 % a side, the card area 124 x 104 scaled into it.
    EXPECT_NEAR(card.width(), 162, 1);
    EXPECT_NEAR(card.height(), 81, 1);
    EXPECT_NEAR(card.center().x(), 90, 1);
    EXPECT_NEAR(card.center().y(), 95, 1);
    EXPECT_TRUE(cellsOfColour(grabOf(*view), kMouseEye).empty());
}

TEST_F(RurezRenderTest, HeartsSleepGlyphsAndRain) {
    const auto pink = [](QRgb p) {
        return qAlpha(p) > 0 && qRed(p) > 200 && qGreen(p) < 90 && qBlue(p) < 130;
    };
    const auto indigo = [](QRgb p) {
        return qAlpha(p) > 0 && qBlue(p) > 150 && qRed(p) < 140 && qGreen(p) < 140;
    };
    const auto green = [](QRgb p) { return qAlpha(p) > 0 && qGreen(p) > 100 && qRed(p) < qGreen(p) / 2; };

    view->pet();
    clock.advance(0.3);
    const QRect hearts = boundsWhere(grabOf(*view), pink);
    ASSERT_FALSE(hearts.isNull());
    EXPECT_LT(hearts.top(), 61); // rising from the top of the figure
    EXPECT_LT(hearts.bottom(), 93);
    clock.advance(2);
    view->tick();
    EXPECT_TRUE(boundsWhere(grabOf(*view), pink).isNull());

    run(310, 1.0 / 15);
    ASSERT_GT(view->sleepAmount(), 0.55);
    const QImage asleep = grabOf(*view);
    EXPECT_GT(countWhere(asleep, indigo), 20);
    EXPECT_EQ(cellsOfColour(asleep, kMouseEye), bothEyes({{3, 4}, {3, 5}}));
    // Dragged, the mascot opens its eyes and the sleep glyphs stop.
    view->beginDragging();
    run(0.1);
    const QImage dragged = grabOf(*view);
    EXPECT_EQ(countWhere(dragged, indigo), 0);

    view->endDragging();
    view->setState(RurezState::working());
    run(1);
    ASSERT_GT(view->matrixEnergy(), 0.9);
    EXPECT_GT(countWhere(grabOf(*view), green), 50);
    EXPECT_EQ(view->rainSeed().size(), 180 / 13);
}

TEST_F(RurezRenderTest, ADozingMascotKeepsOneImagePerSleepGlyph) {
    // The glyphs grow with the doze, a new size every few frames; the sizes passed are not kept.
    for (int step = 0; step < 165; ++step) {
        run(2, 1.0 / 15);
        grabOf(*view);
    }
    ASSERT_GT(view->sleepAmount(), 0.9);
    EXPECT_EQ(view->sleepGlyphCacheSize(), 3);
    view->beginDragging();
    run(0.1);
    grabOf(*view);
    EXPECT_EQ(view->sleepGlyphCacheSize(), 0);
}

TEST_F(RurezRenderTest, RainSeedsDependOnlyOnTheColumn) {
    view->setState(RurezState::working());
    run(0.5);
    grabOf(*view);
    auto narrow = makeView(10, 190); // still one column
    narrow->setState(RurezState::working());
    std::swap(view, narrow);
    run(0.5);
    grabOf(*view);
    ASSERT_EQ(view->rainSeed().size(), 1);
    const auto& first = narrow->rainSeed().first();
    EXPECT_EQ(view->rainSeed().first().phase, first.phase);
    EXPECT_EQ(view->rainSeed().first().speed, first.speed);
    EXPECT_EQ(view->rainSeed().first().trail, first.trail);
    for (const auto& column : narrow->rainSeed()) {
        EXPECT_GE(column.speed, 55);
        EXPECT_LE(column.speed, 105);
        EXPECT_GE(column.trail, 9);
        EXPECT_LE(column.trail, 14);
    }
}

TEST_F(RurezRenderTest, BitmapCacheGrowsPerKeyAndEmptiesOnlyForANewSprite) {
    clock.set(kStart + 1);
    grabOf(*view);
    EXPECT_EQ(view->bitmapCacheSize(), 1);
    grabOf(*view);
    EXPECT_EQ(view->bitmapCacheSize(), 1);
    moveMouse(*view, {170, 10});
    grabOf(*view);
    EXPECT_EQ(view->bitmapCacheSize(), 2);
    // A frame hidden by a meme still asks for its bitmap.
    view->showMeme(MemeAnimation({solid(10, 10, Qt::blue)}, {1}), 3);
    moveMouse(*view, {5, 185});
    grabOf(*view);
    EXPECT_EQ(view->bitmapCacheSize(), 3);

    // Same id, other colours: the old bitmaps stay (recoloured sprites carry their own ids).
    MascotSprite repainted = MascotSprite::mouse();
    repainted.eyeColor = PixelRGB::hex(0x00FF00);
    view->setSprite(repainted);
    EXPECT_EQ(view->bitmapCacheSize(), 3);
    view->setSprite(MascotSprite::mouse().recolored(MascotColorScheme::forID(QStringLiteral("brown"))));
    EXPECT_EQ(view->bitmapCacheSize(), 0);
    grabOf(*view);
    EXPECT_EQ(view->bitmapCacheSize(), 1);
}

// Writes a sheet of the mascot's looks to $WOBBLEFEN_RENDER_DIR (when set) for a person to look
// at; fails only on an empty render.
TEST_F(RurezRenderTest, RendersASheetOfLooks) {
    const auto sprite = [](const char* mascot, const char* scheme) {
        return MascotSprite::forSettings(QString::fromLatin1(mascot), QString::fromLatin1(scheme));
    };
    const struct {
        const char* name;
        std::function<void(RurezView&)> setUp;
    } looks[] = {
        {"idle", [](RurezView&) {}},
        {"axolotl", [&](RurezView& v) { v.setSprite(sprite("axolotl", "pink")); }},
        {"notify", [](RurezView& v) { v.setState(RurezState::notify(QStringLiteral("reminder"))); }},
        {"done, petted",
         [this](RurezView& v) {
             v.setState(RurezState::done(QStringLiteral("ok")));
             v.pet();
             run(v, 0.4);
         }},
        {"working",
         [this](RurezView& v) {
             v.setState(RurezState::working());
             run(v, 1.2);
         }},
        {"asleep", [this](RurezView& v) { run(v, 320, 1.0 / 15); }},
        {"dragged",
         [this, &sprite](RurezView& v) {
             v.setSprite(sprite("mouse", "brown"));
             v.beginDragging();
             run(v, 0.35);
         }},
        {"meme reaction",
         [this](RurezView& v) {
             QImage meme = solid(400, 300, QColor(0x3B, 0x7D, 0xD8));
             QPainter painter(&meme);
             painter.fillRect(QRect(40, 40, 320, 220), QColor(0xF4, 0xC4, 0x30));
             painter.end();
             v.showMeme(MemeAnimation({meme}, {1}), RurezView::kMemeDisplayDuration);
             run(v, 1);
         }},
        {"meme body",
         [](RurezView& v) {
             v.setDefaultMeme(RurezView::SlotMeme{
                 QStringLiteral("m.png"), MemeAnimation({solid(300, 200, QColor(0xE0, 0x60, 0x40))}, {1})});
         }},
        {"crab", [](RurezView& v) { v.setSprite(MascotSprite::tarvo()); }},
    };
    constexpr int kColumns = 5;
    const int rows = int(std::size(looks) + kColumns - 1) / kColumns;
    QImage sheet(180 * kColumns, 190 * rows, QImage::Format_ARGB32);
    sheet.fill(QColor(0xDD, 0xDD, 0xDD));
    QPainter painter(&sheet);
    int i = 0;
    for (const auto& look : looks) {
        clock.set(kStart + 1);
        auto v = makeView(180, 190);
        look.setUp(*v);
        const QImage image = grabOf(*v);
        EXPECT_FALSE(boundsWhere(image, isOpaque).isNull()) << look.name;
        painter.drawImage(QPoint(180 * (i % kColumns), 190 * (i / kColumns)), image);
        ++i;
    }
    painter.end();
    const QString dir = qEnvironmentVariable("WOBBLEFEN_RENDER_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(sheet.save(QDir(dir).filePath(QStringLiteral("mascot-looks.png"))));
    }
}

TEST_F(RurezRenderTest, AQuietFrameRepaintsOnlyWhatChangesAwakeAndAsleep) {
    // At rest only the figure and its sleep glyphs move: the frame asks for the pixels they cover,
    // the last frame's and this one's, and every pixel that changes lies inside them.
    struct PaintRegions final : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted |= static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } regions;
    view->show();
    view->installEventFilter(&regions);
    QCoreApplication::processEvents();
    const QRect whole = view->rect();

    for (const double restAt : {1.0, 330.0}) { // awake, then fully asleep with its glyphs
        run(restAt - (clock.now() - kStart), 1.0 / 15);
        ASSERT_EQ(timerInterval(), 67) << "at rest";
        QCoreApplication::processEvents(); // the frame drawn at rest, with nothing queued after it
        for (int frame = 0; frame < 20; ++frame) {
            const QImage before = grabOf(*view);
            regions.painted = QRegion();
            clock.advance(1.0 / 15);
            view->tick();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            QCoreApplication::processEvents();
            const QRegion painted = regions.painted; // grab() paints the whole view once more
            const QImage after = grabOf(*view);
            ASSERT_FALSE(painted.isEmpty()) << "at " << restAt << " s";
            EXPECT_LT(painted.boundingRect().width() * painted.boundingRect().height(),
                      whole.width() * whole.height() * 2 / 3);
            // The glyphs rise apart from the figure: the window between them is not repainted.
            int area = 0;
            for (const QRect& r : painted)
                area += r.width() * r.height();
            EXPECT_LT(area, whole.width() * whole.height() * 9 / 20);
            for (int y = 0; y < whole.height(); ++y) {
                for (int x = 0; x < whole.width(); ++x) {
                    if (before.pixel(x, y) != after.pixel(x, y))
                        ASSERT_TRUE(painted.contains(QPoint(x, y))) << "a changed pixel at " << x << "," << y
                                                                    << " outside the repaint, at " << restAt;
                }
            }
        }
    }
    EXPECT_GT(view->sleepAmount(), 0.9);

    // Hearts are not worked out: the whole view repaints.
    view->pet();
    regions.painted = QRegion();
    clock.advance(1.0 / 60);
    view->tick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
    EXPECT_EQ(regions.painted, QRegion(whole));
}
