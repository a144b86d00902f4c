// The paper kit drawn offscreen: stamped labels and buttons, cards with their perforated edge and
// shadow, the sticky note and the bubble outline.
#include "KitTestHelpers.h"

#include "ui/kit/AnnotationText.h"
#include "ui/kit/BubbleShape.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/DraftCard.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/PerforatedBorder.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/StickyNoteView.h"

#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

using test::blend;
using test::makeRoot;
using test::near;
using test::render;

TEST(StampLabel, BoldStampFaceSpacedByItsSizeAndNotUpperCased) {
    for (qreal size : {10.0, 20.0}) {
        StampLabel label("Draft", RevizUvera::ink(), size);
        // Qt keeps letter spacing in 1/64 px.
        EXPECT_NEAR(label.font().letterSpacing(), size * 0.08, 1.0 / 64);
        EXPECT_EQ(label.font().letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_EQ(label.font().family(), DormFonts::stamp(size, true).family());
        EXPECT_EQ(label.font().weight(), QFont::Bold);
        EXPECT_EQ(label.text(), "Draft");
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
    }
    AnnotationText note("<b>hi</b>", RevizUvera::redInk(), 18);
    EXPECT_EQ(note.font().family(), DormFonts::hand(18).family());
    EXPECT_EQ(note.textFormat(), Qt::PlainText);
}

class StampedButtonTest : public ::testing::Test {
protected:
    // A prominent or plain button on a light page, drawn in the given state.
    QImage draw(bool prominent, bool down, bool enabled) {
        auto root = makeRoot(Appearance::Light, {200, 60});
        auto* button = new StampedButton("Save", {prominent, RevizUvera::highlighter()}, root.get());
        button->resize(button->sizeHint());
        button->move(0, 0);
        button->setDown(down);
        button->setEnabled(enabled);
        size = button->size();
        return render(*root);
    }
    QSize size;
};

TEST_F(StampedButtonTest, TakesItsLabelPaddingAndSlab) {
    StampedButton button("Add to calendar", {true, RevizUvera::highlighter()});
    const QFontMetricsF metrics(StampedButtonStyle::font());
    EXPECT_EQ(button.sizeHint().width(), qCeil(metrics.horizontalAdvance("Add to calendar") + 28));
    EXPECT_EQ(button.sizeHint().height(), qCeil(metrics.height() + 10 + 2));
    EXPECT_EQ(button.minimumSizeHint(), button.sizeHint());
    EXPECT_EQ(StampedButtonStyle::font().weight(), QFont::ExtraBold);
    EXPECT_EQ(StampedButtonStyle::font().pixelSize(), 13);
}

TEST_F(StampedButtonTest, ProminentSlabShowsBelowAndThePressedFaceSinksOntoIt) {
    const QColor ink = RevizUvera::ink();
    const QColor page = RevizUvera::paper();
    const QImage up = draw(true, false, true);
    const int mid = size.width() / 2, h = size.height();
    EXPECT_TRUE(near(up.pixelColor(mid, 0), ink));                         // the face's top border
    EXPECT_TRUE(near(up.pixelColor(5, h / 2), RevizUvera::highlighter())); // the face
    EXPECT_TRUE(near(up.pixelColor(mid, h - 1), ink));                     // the slab, 2 px below the face

    const QImage down = draw(true, true, true);
    EXPECT_TRUE(near(down.pixelColor(mid, 0), page)); // the face moved down…
    EXPECT_TRUE(near(down.pixelColor(mid, 1), page));
    EXPECT_TRUE(near(down.pixelColor(mid, 2), ink));     // …by 2 px
    EXPECT_TRUE(near(down.pixelColor(mid, h - 1), ink)); // and covers its slab exactly
    EXPECT_TRUE(near(down.pixelColor(mid, h), page));
}

TEST_F(StampedButtonTest, PlainButtonHasAClearFaceABorderAndNoSlab) {
    const QImage up = draw(false, false, true);
    const int mid = size.width() / 2, h = size.height();
    EXPECT_TRUE(near(up.pixelColor(mid, 0), RevizUvera::ink()));
    EXPECT_TRUE(near(up.pixelColor(5, h / 2), RevizUvera::paper()));   // clear face
    EXPECT_TRUE(near(up.pixelColor(mid, h - 3), RevizUvera::ink()));   // bottom border
    EXPECT_TRUE(near(up.pixelColor(mid, h - 1), RevizUvera::paper())); // no slab
    const QImage down = draw(false, true, true);
    EXPECT_TRUE(near(down.pixelColor(mid, 0), RevizUvera::ink())); // does not move
}

TEST_F(StampedButtonTest, DisabledIsDrawnAtReducedOpacityWithItsSlab) {
    const QImage image = draw(true, false, false);
    const int mid = size.width() / 2, h = size.height();
    const QColor page = RevizUvera::paper();
    EXPECT_TRUE(near(image.pixelColor(5, h / 2), blend(page, RevizUvera::highlighter(), 0.45), 3));
    EXPECT_TRUE(near(image.pixelColor(mid, h - 1), blend(page, RevizUvera::ink(), 0.45), 3));
}

TEST(PaperCard, StaysLightPaperInsideADarkWindow) {
    auto root = makeRoot(Appearance::Dark, {300, 160});
    auto* text = new KitLabel("ink stays ink", RevizUvera::onBackground(), QFont());
    auto* card = new PaperCard(16, RevizUvera::surface(), text, root.get());
    card->setGeometry(40, 30, 200, 80);
    const QImage image = render(*root);
    EXPECT_TRUE(near(text->palette().color(QPalette::WindowText), RevizUvera::ink(), 0));
    EXPECT_TRUE(near(image.pixelColor(45 + 2, 30 + 40), RevizUvera::paperWhite())); // the card: light paper
    EXPECT_TRUE(near(image.pixelColor(10, 10), RevizUvera::wall()));                // the window: dark
    // The 3 px corner is cut.
    EXPECT_LT(image.pixelColor(40, 30).lightness(), RevizUvera::paperWhite().lightness() - 20);
}

TEST(PaperCard, ShadowDarkensThePageBelowTheCard) {
    auto root = makeRoot(Appearance::Light, {300, 200});
    auto* card = new PaperCard(8, RevizUvera::paperWhite(), nullptr, root.get());
    card->setGeometry(50, 20, 200, 80);
    const QImage image = render(*root);
    const int page = RevizUvera::paper().lightness();
    EXPECT_LT(image.pixelColor(150, 20 + 80 + 2).lightness(), page - 10); // just below: dark
    EXPECT_LT(image.pixelColor(150, 20 + 80 + 14).lightness(), page);     // the soft shadow
    EXPECT_EQ(image.pixelColor(150, 199).lightness(), page);              // far below: none
    EXPECT_EQ(image.pixelColor(5, 60).lightness(), page);                 // beside, far: none
}

// A card's shadow costs what the card's shape costs: a part of the card drawn again (a caret, a
// button under the pointer) draws that part, not the rest of what the card holds, however long a
// text that is.
TEST(PaperCard, APartDrawnAgainLeavesTheRestOfTheCardUndrawn) {
    class Counted final : public QWidget {
    public:
        using QWidget::QWidget;
        int paints = 0;

    protected:
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    auto root = makeRoot(Appearance::Light, {300, 200});
    auto* content = new QWidget;
    auto* changing = new Counted(content);
    auto* rest = new Counted(content);
    changing->setGeometry(0, 0, 200, 20);
    rest->setGeometry(0, 30, 200, 100);
    auto* card = new PaperCard(12, RevizUvera::paperWhite(), content, root.get());
    card->setGeometry(20, 20, 240, 160);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    QTest::qWait(50);
    ASSERT_GT(rest->paints, 0);
    const int restBefore = rest->paints;
    const int changingBefore = changing->paints;
    for (int i = 0; i < 5; ++i) {
        changing->update();
        QTest::qWait(20);
    }
    EXPECT_GT(changing->paints, changingBefore);
    EXPECT_EQ(rest->paints, restBefore) << "each paint of a part drew the whole card";
}

TEST(DraftCard, PerforatedBorderIsDashedSixOnFourOff) {
    const QPen pen = PerforatedBorder::pen();
    EXPECT_EQ(pen.widthF(), 2);
    EXPECT_EQ(pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(pen.joinStyle(), Qt::MiterJoin);
    EXPECT_EQ(pen.miterLimit(), 10);

    auto root = makeRoot(Appearance::Light, {400, 160});
    auto* card = new DraftCard(12, new QWidget, root.get());
    card->setGeometry(20, 20, 360, 100);
    EXPECT_EQ(card->border()->radius(), 8);
    const QImage image = render(*root);
    EXPECT_EQ(card->border()->geometry(), card->rect());

    // Along the top edge, inside the corners: dashes of about 6 px and gaps of about 4 px.
    const QColor paper = RevizUvera::paperWhite();
    QList<std::pair<bool, int>> runs;
    for (int x = 20 + 12; x < 20 + 360 - 12; ++x) {
        const bool dash = image.pixelColor(x, 21).lightness() < paper.lightness() - 40;
        if (runs.isEmpty() || runs.last().first != dash)
            runs.append({dash, 0});
        ++runs.last().second;
    }
    ASSERT_GT(runs.size(), 20);
    for (int i = 1; i + 1 < runs.size(); ++i) {
        const auto [dash, length] = runs[i];
        EXPECT_NEAR(length, dash ? 6 : 4, 1) << "run " << i;
    }
    // The dashes are ink at 0.45 on white paper.
    for (int x = 32; x < 60; ++x) {
        if (image.pixelColor(x, 21).lightness() < paper.lightness() - 40 &&
            image.pixelColor(x + 1, 21).lightness() < paper.lightness() - 40) {
            EXPECT_TRUE(near(image.pixelColor(x + 1, 21), blend(paper, RevizUvera::ink(), 0.45), 4));
            break;
        }
    }
}

TEST(DraftCard, BorderStaysAboveContentAddedLater) {
    auto* card = new DraftCard(0);
    card->setContent(new QWidget);
    EXPECT_EQ(card->children().last(), card->border());
    delete card;
}

TEST(StickyNoteView, NoteIsLightWithThePageShowingInItsPeeledCorner) {
    auto root = makeRoot(Appearance::Dark, {360, 240});
    auto* note = new StickyNoteView("Stretch your legs", QString("after this song"), 0, root.get());
    note->setGeometry(20, 20, 300, note->heightForWidth(300));
    const QImage image = render(*root);
    const StickyNoteView::Placement p = note->placement();
    EXPECT_EQ(p.note.width(), StickyNoteView::kMaxWidth);
    const QPointF origin = p.transform.map(p.note.topLeft()) + QPointF(20, 20);
    EXPECT_TRUE(near(image.pixelColor((origin + QPointF(4, 4)).toPoint()), RevizUvera::stickyYellow()));
    // The peeled corner: the dark page behind the note.
    const QPointF corner = p.transform.map(p.note.bottomRight()) + QPointF(20, 20);
    EXPECT_TRUE(near(image.pixelColor((corner - QPointF(3, 3)).toPoint()), RevizUvera::wall(), 6));
    EXPECT_EQ(note->accessibleName(), "Stretch your legs, after this song");
}

TEST(StickyNoteView, TiltTurnsTheNoteAndItsCorner) {
    StickyNoteView note("Water the plants", std::nullopt, -2);
    note.resize(note.sizeHint());
    const StickyNoteView::Placement p = note.placement();
    // Anticlockwise: the right end rises.
    EXPECT_LT(p.transform.map(p.note.topRight()).y(), p.transform.map(p.note.topLeft()).y());
    EXPECT_NEAR(p.transform.map(QLineF(p.note.topLeft(), p.note.topRight())).angle(), 2, 1e-6);
    // The tilted note fits inside the widget.
    const QRectF tilted = p.transform.mapRect(p.note);
    EXPECT_TRUE(QRectF(note.rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(tilted));
    EXPECT_EQ(note.accessibleName(), "Water the plants");
}

TEST(StickyNoteView, LongTextWrapsAndGrowsTheNote) {
    StickyNoteView shortNote("Hi", std::nullopt, 0);
    StickyNoteView longNote(QString("word ").repeated(60), std::nullopt, 0);
    EXPECT_GT(longNote.heightForWidth(300), 3 * shortNote.heightForWidth(300));
    EXPECT_LE(longNote.sizeHint().width(), StickyNoteView::kMaxWidth + 1);
}

TEST(BubbleShape, CornersAreFourteenExceptTheTailsFour) {
    const QRectF rect(0, 0, 100, 40);
    const QPainterPath leading = BubbleShape(BubbleTail::Leading).path(rect);
    const QPainterPath trailing = BubbleShape(BubbleTail::Trailing).path(rect);
    // Near a corner of radius 4 the outline reaches into the corner; with radius 14 it does not.
    EXPECT_TRUE(leading.contains(QPointF(1.5, 38.5)));
    EXPECT_FALSE(leading.contains(QPointF(98.5, 38.5)));
    EXPECT_FALSE(leading.contains(QPointF(1.5, 1.5)));
    EXPECT_FALSE(leading.contains(QPointF(98.5, 1.5)));
    EXPECT_TRUE(trailing.contains(QPointF(98.5, 38.5)));
    EXPECT_FALSE(trailing.contains(QPointF(1.5, 38.5)));
    // The rounding of a 14 corner: inside along the diagonal only beyond 14(1 - 1/√2) ≈ 4.1.
    EXPECT_FALSE(leading.contains(QPointF(3.9, 3.9)));
    EXPECT_TRUE(leading.contains(QPointF(4.5, 4.5)));
    EXPECT_EQ(leading.boundingRect(), rect);
}

TEST(BubbleShape, InsetShrinksTheOutlineOnEverySide) {
    const QRectF rect(0, 0, 100, 40);
    const BubbleShape shape(BubbleTail::Leading);
    EXPECT_EQ(shape.insetAmount(), 0);
    const BubbleShape inset = shape.inset(1);
    EXPECT_EQ(inset.insetAmount(), 1);
    EXPECT_EQ(inset.inset(0.5).insetAmount(), 1.5);
    EXPECT_EQ(inset.path(rect).boundingRect(), QRectF(1, 1, 98, 38));
    EXPECT_EQ(inset.path(rect), shape.path(rect.adjusted(1, 1, -1, -1)));
}

} // namespace
} // namespace wobblefen
