// The mascot preview: the pixel grid, the wall-clock walk and blink, the sprite for the stored
// ids, and the Default-slot meme.
#include "../kit/KitTestHelpers.h"

#include "memes/Meme.h"
#include "memes/MemeLibrary.h"
#include "support/FakeClock.h"
#include "support/RunTask.h"
#include "ui/kit/RevizUvera.h"
#include "ui/settings/MascotPreviewView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

// A moment `offset` seconds into a 4-second blink period of the wall clock.
QDateTime intoPeriod(double offset) {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())
        .addSecs(4LL * 200'000'000)
        .addMSecs(qint64(offset * 1000));
}

QColor rgb(const PixelRGB& p) {
    return QColor(p.r, p.g, p.b);
}

// The centre of grid cell (row, col) in the 120 by 90 preview.
QPoint cellCentre(int row, int col) {
    return {4 + 7 * col + 3, 17 + 7 * row + 3};
}

class MascotPreviewTest : public ::testing::Test {
protected:
    FakeClock clock{intoPeriod(1.0)};
    std::unique_ptr<QWidget> root = makeRoot(Appearance::Dark, {200, 140});

    MascotPreviewView* preview(const QString& mascot, const QString& scheme, MemeLibrary* library = nullptr) {
        auto* view = new MascotPreviewView(mascot, scheme, library, clock, root.get());
        root->show();
        view->show();
        return view;
    }
    // Shows the picture of the clock's moment.
    static QImage redraw(MascotPreviewView* view) {
        view->hide();
        view->show();
        return render(*view);
    }
};

TEST_F(MascotPreviewTest, TheGridIsCentredInWholePixelCells) {
    EXPECT_EQ(MascotPreviewView::gridRect({120, 90}), QRect(4, 17, 112, 56));
    EXPECT_EQ(MascotPreviewView::gridRect({160, 90}), QRect(0, 5, 160, 80));
    EXPECT_EQ(MascotPreviewView::gridRect({50, 50}), QRect(1, 13, 48, 24));
    MascotPreviewView* view = preview("mouse", "original");
    EXPECT_EQ(view->size(), QSize(120, 90));
    EXPECT_EQ(view->accessibleName(), "Rurez preview");
    const QImage image = render(*view);
    const MascotSprite sprite = MascotSprite::forSettings("mouse", "original");
    // Row 3 of the body is ".BBBBBBBBBBBBBB.": a body cell, and the cream paper around the grid.
    EXPECT_TRUE(near(pixel(image, cellCentre(3, 1)), rgb(sprite.palette.at(u'B'))));
    EXPECT_TRUE(near(pixel(image, cellCentre(3, 0)), RevizUvera::paperCream()));
    EXPECT_TRUE(near(pixel(image, 60, 8), RevizUvera::paperCream()));
}

TEST_F(MascotPreviewTest, TheWalkAndTheBlinkFollowTheWallClock) {
    EXPECT_EQ(MascotPreviewView::gaitAt(0.0), MascotGait::idle);
    EXPECT_EQ(MascotPreviewView::gaitAt(0.23), MascotGait::walkA);
    EXPECT_EQ(MascotPreviewView::gaitAt(0.45), MascotGait::walkB);
    EXPECT_EQ(MascotPreviewView::gaitAt(0.67), MascotGait::walkC);
    EXPECT_EQ(MascotPreviewView::gaitAt(0.89), MascotGait::idle);
    EXPECT_DOUBLE_EQ(MascotPreviewView::referenceSeconds(intoPeriod(0.5)), 4.0 * 200'000'000 + 0.5);

    MascotPreviewView* view = preview("mouse", "original");
    const MascotSprite sprite = view->sprite();
    const QColor eye = rgb(sprite.eyeColor);
    const QColor body = rgb(sprite.palette.at(u'B'));
    struct Case {
        double offset;
        bool eyesShown;
    };
    for (const Case& c : {Case{0.0, false}, Case{0.17, false}, Case{0.19, true}, Case{3.9, true}}) {
        clock.set(intoPeriod(c.offset));
        const QImage image = redraw(view);
        for (int col : {4, 5, 10, 11})
            EXPECT_TRUE(near(pixel(image, cellCentre(2, col)), c.eyesShown ? eye : body))
                << c.offset << " col " << col;
    }
    // While shown it moves on by itself, about every 0.22 s.
    EXPECT_TRUE(view->isAnimating());
    const double before = view->shownTime();
    clock.set(intoPeriod(2.0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->shownTime() != before; }, 1000));
    view->hide();
    EXPECT_FALSE(view->isAnimating());
}

TEST_F(MascotPreviewTest, ReduceMotionShowsOneStillPicture) {
    ThemeEnvironment::setReduceMotion(root.get(), true);
    MascotPreviewView* view = preview("axolotl", "pink");
    EXPECT_FALSE(view->isAnimating());
    const double shown = view->shownTime();
    clock.advance(3);
    QTest::qWait(300);
    EXPECT_EQ(view->shownTime(), shown);
    ThemeEnvironment::setReduceMotion(root.get(), false);
    EXPECT_TRUE(view->isAnimating());
}

TEST_F(MascotPreviewTest, StoredIdsDrawWhatTheDesktopShows) {
    struct Case {
        const char* mascot;
        const char* scheme;
        const char* sprite;
    };
    for (const Case& c : {Case{"tarvo", "brown", "mouse.brown"}, Case{"Mouse", "golden", "mouse.original"},
                          Case{"", "white", "mouse.white"}, Case{"axolotl", "brown", "axolotl.golden"},
                          Case{"axolotl", "blue", "axolotl.blue"}}) {
        MascotPreviewView view(c.mascot, c.scheme, nullptr, clock);
        EXPECT_EQ(view.sprite().id, c.sprite) << c.mascot << "/" << c.scheme;
        EXPECT_FALSE(view.showsMeme());
    }
    MascotPreviewView* view = preview("axolotl", "brown");
    const QImage image = render(*view);
    // Row 2 of the axolotl is "GGGBBBBBBBBBBGGG": its gills in the golden scheme's colour.
    const MascotColorScheme golden = MascotColorScheme::forID("golden", Mascot::axolotl);
    EXPECT_TRUE(near(pixel(image, cellCentre(2, 0)), rgb(golden.palette.at(u'G'))));
}

class MemePreviewTest : public MascotPreviewTest {
protected:
    QTemporaryDir dir;
    QString memes() const { return dir.filePath("memes"); }
    void manifest(const QByteArray& json) {
        QFile file(memes() + "/memes.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
};

TEST_F(MemePreviewTest, ThePlaceholderUntilTheDefaultSlotHasAMeme) {
    EXPECT_EQ(MascotPreviewView::placeholderText(),
              "No Default meme yet \u2014\npick one at the top of the meme library.");
    MascotPreviewView* withoutLibrary = preview("meme", "original");
    EXPECT_TRUE(withoutLibrary->showsMeme());
    runTask(withoutLibrary->loadDefaultMeme());
    EXPECT_FALSE(withoutLibrary->defaultMeme().has_value());
    delete withoutLibrary;

    MemeLibrary library(memes(), std::nullopt);
    QImage green(40, 20, QImage::Format_ARGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(memes() + "/wave.png"));
    manifest(R"({"memes": [{"file": "wave.png", "emotions": ["amused"]}]})");
    MascotPreviewView* view = preview("meme", "original", &library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.hasLoaded(); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->defaultMeme().has_value());
    EXPECT_TRUE(near(pixel(render(*view), 60, 8), RevizUvera::paperCream()));

    // The user puts the meme into the Default slot; the library's change shows it without reopening.
    manifest(R"({"memes": [{"file": "wave.png", "emotions": ["amused", "default"]}]})");
    runTask(library.reload());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->defaultMeme().has_value(); }, 3000));
    const QImage image = render(*view);
    // Fitted into the box less 6 px, aspect kept: 108 wide, 54 high, centred.
    EXPECT_TRUE(near(pixel(image, 60, 45), QColor(Qt::green), 8));
    EXPECT_TRUE(near(pixel(image, 8, 45), QColor(Qt::green), 8));
    EXPECT_TRUE(near(pixel(image, 60, 15), RevizUvera::paperCream()));

    // Emptied again: back to the placeholder. Switching to the pixels keeps the loaded meme.
    manifest(R"({"memes": [{"file": "wave.png", "emotions": ["amused"]}]})");
    runTask(library.reload());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->defaultMeme().has_value(); }, 3000));
    view->setMascot("mouse", "original");
    EXPECT_FALSE(view->showsMeme());
}

} // namespace
} // namespace wobblefen::test
