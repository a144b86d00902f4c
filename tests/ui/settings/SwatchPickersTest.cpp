// The colour-scheme and accent swatch pickers and the theme preview card.
#include "../kit/KitTestHelpers.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/settings/AccentSwatchPicker.h"
#include "ui/settings/ColorSchemeSwatchPicker.h"
#include "ui/settings/SwatchButton.h"
#include "ui/settings/ThemePreviewCard.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

QStringList ids(const ColorSchemeSwatchPicker& picker) {
    QStringList result;
    for (const MascotColorScheme& scheme : picker.schemes())
        result << scheme.id;
    return result;
}

TEST(ColorSchemeSwatchPicker, TheKindsSchemesWithFourPaletteDotsEach) {
    struct Case {
        const char* mascot;
        QStringList schemes;
        QString dotCharacters;
    };
    const QList<Case> cases{
        {"axolotl", {"golden", "pink", "blue", "lavender"}, "BGLS"},
        {"mouse", {"original", "brown", "white"}, "BEFL"},
        {"meme", {"original", "brown", "white"}, "BEFL"},
        {"tarvo", {"original", "brown", "white"}, "BEFL"},
        {"", {"original", "brown", "white"}, "BEFL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mascot);
        ColorSchemeSwatchPicker picker(c.mascot, "original");
        EXPECT_EQ(ids(picker), c.schemes);
        ASSERT_EQ(picker.swatches().size(), c.schemes.size());
        for (int i = 0; i < picker.schemes().size(); ++i) {
            const MascotColorScheme& scheme = picker.schemes()[i];
            QList<QColor> expected;
            for (QChar character : c.dotCharacters) {
                ASSERT_TRUE(scheme.palette.count(character)) << scheme.id.toStdString();
                const PixelRGB rgb = scheme.palette.at(character);
                expected << QColor(rgb.r, rgb.g, rgb.b);
            }
            EXPECT_EQ(ColorSchemeSwatchPicker::dots(scheme), expected) << scheme.id.toStdString();
            EXPECT_EQ(picker.swatches()[i]->objectName(), "schemeSwatch_" + scheme.id);
        }
    }
}

TEST(ColorSchemeSwatchPicker, TheSelectedBorderIsInTheAccentAndAClickSelects) {
    auto root = makeRoot(Appearance::Light, {520, 120});
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Lavender);
    // An axolotl id while the mouse is shown: nothing is selected.
    auto* picker = new ColorSchemeSwatchPicker("mouse", "golden", root.get());
    picker->resize(picker->sizeHint());
    root->show();
    QSignalSpy chosen(picker, &ColorSchemeSwatchPicker::selectionChanged);
    for (SwatchButton* swatch : picker->swatches()) {
        EXPECT_FALSE(swatch->isSelected());
        EXPECT_EQ(swatch->borderWidth(), 1);
        EXPECT_EQ(swatch->borderColour(), RevizUvera::hairline().light());
    }
    SwatchButton* brown = picker->findChild<SwatchButton*>("schemeSwatch_brown");
    ASSERT_NE(brown, nullptr);
    QTest::mouseClick(brown, Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toString(), "brown");
    EXPECT_TRUE(brown->isSelected());
    EXPECT_EQ(brown->borderWidth(), 2);
    const QColor lavender = AccentChoice(AccentChoice::Lavender).color().light();
    EXPECT_EQ(brown->borderColour(), lavender);
    const QImage image = render(*brown);
    EXPECT_TRUE(near(pixel(image, brown->width() / 2, 0), lavender, 6));
    EXPECT_TRUE(near(pixel(image, brown->width() / 2, 1), lavender, 6));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(brown)->state().checked);
    // The dots are the scheme's colours, the same in both themes.
    const QColor firstDot = ColorSchemeSwatchPicker::dots(picker->schemes()[1]).first();
    EXPECT_TRUE(near(pixel(image, brown->dotCentre(0).toPoint()), firstDot));
    ThemeEnvironment::setAppearance(root.get(), Appearance::Dark);
    EXPECT_TRUE(near(pixel(render(*brown), brown->dotCentre(0).toPoint()), firstDot));
}

TEST(AccentSwatchPicker, FourAccentsOnlyAnExactNameSelects) {
    auto root = makeRoot(Appearance::Dark, {520, 120});
    auto* picker = new AccentSwatchPicker("Coral", root.get());
    root->show();
    EXPECT_EQ(picker->accessibleName(), "Accent color");
    QStringList names;
    for (SwatchButton* swatch : picker->swatches()) {
        names << swatch->text();
        EXPECT_FALSE(swatch->isSelected());
    }
    EXPECT_EQ(names, (QStringList{"Coral", "Lavender", "Peach", "Mint"}));
    picker->setSelection("peach");
    EXPECT_TRUE(picker->findChild<SwatchButton*>("accentSwatch_peach")->isSelected());
    // In the dark the dots show the accents' dark sides.
    SwatchButton* mint = picker->findChild<SwatchButton*>("accentSwatch_mint");
    picker->resize(picker->sizeHint());
    EXPECT_TRUE(near(pixel(render(*mint), mint->dotCentre(0).toPoint()),
                     AccentChoice(AccentChoice::Mint).color().dark()));
    QSignalSpy chosen(picker, &AccentSwatchPicker::selectionChanged);
    QTest::mouseClick(mint, Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toString(), "mint");
    EXPECT_FALSE(picker->findChild<SwatchButton*>("accentSwatch_peach")->isSelected());
}

TEST(ThemePreviewCard, DrawnInItsOwnSchemeWhateverTheWindows) {
    for (Appearance window : {Appearance::Light, Appearance::Dark}) {
        const Appearance scheme = window == Appearance::Light ? Appearance::Dark : Appearance::Light;
        auto root = makeRoot(window, {420, 200});
        auto* layout = new QVBoxLayout(root.get());
        auto* card = new ThemePreviewCard(scheme, root.get());
        layout->addWidget(card);
        layout->addStretch();
        root->show();
        QCoreApplication::processEvents();
        const QImage image = render(*card);
        const QColor background = RevizUvera::background().resolve(scheme);
        EXPECT_TRUE(near(pixel(image, card->width() - 6, 20), background));
        EXPECT_EQ(background, scheme == Appearance::Dark ? RevizUvera::wall() : RevizUvera::paper());
        EXPECT_EQ(card->titleLabel()->palette().color(QPalette::WindowText),
                  scheme == Appearance::Dark ? RevizUvera::paper() : RevizUvera::ink());
        // The bubbles keep their colours in both schemes.
        const QRect companion = card->companionBubble()->geometry();
        EXPECT_TRUE(
            near(pixel(image, companion.left() + 6, companion.center().y()), RevizUvera::paperCream(), 4));
        const QRect user = card->userBubble()->geometry();
        EXPECT_TRUE(near(pixel(image, user.left() + 6, user.center().y()), RevizUvera::markerBlue(), 4));
        EXPECT_EQ(card->userBubble()->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_GE(user.left(), 40 + ThemePreviewCard::kPadding);
        EXPECT_EQ(card->accessibleName(), "Chat preview in the selected theme");
    }
}

TEST(ThemePreviewCard, ANarrowCardWrapsTheCompanionAndKeepsTheUserInset) {
    auto root = makeRoot(Appearance::Light, {200, 300});
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new ThemePreviewCard(Appearance::Light, root.get());
    layout->addWidget(card);
    layout->addStretch();
    root->show();
    QCoreApplication::processEvents();
    EXPECT_LE(card->companionBubble()->geometry().right(), card->width() - ThemePreviewCard::kPadding);
    EXPECT_GT(card->companionBubble()->height(), 2 * QFontMetrics(card->companionBubble()->font()).height());
    EXPECT_GE(card->userBubble()->geometry().left(), ThemePreviewCard::kUserBubbleInset);
}

} // namespace
} // namespace wobblefen::test
