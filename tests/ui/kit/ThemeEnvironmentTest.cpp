// What window roots hand down: appearance, accent and reduce motion, re-resolved in place, and the
// desktop's own appearance for windows that follow it.
#include "KitTestHelpers.h"

#include "support/FakeDesktopLook.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StatusPill.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

using test::makeRoot;
using test::near;
using test::render;

TEST(ThemeEnvironment, WithoutAnAncestorTheAccentIsCoral) {
    QWidget orphan;
    QWidget child(&orphan);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(&child), AccentChoice::Coral);
    EXPECT_EQ(ThemeEnvironment::ravezUvador(&child), AccentChoice(AccentChoice::Coral).color());
    EXPECT_FALSE(ThemeEnvironment::reduceMotion(&child));
}

TEST(ThemeEnvironment, ChildrenReadTheNearestScope) {
    auto root = makeRoot(Appearance::Dark);
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Mint);
    auto* inner = new QWidget(root.get());
    auto* leaf = new QWidget(inner);
    EXPECT_EQ(ThemeEnvironment::appearance(leaf), Appearance::Dark);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(leaf), AccentChoice::Mint);
    EXPECT_TRUE(near(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(leaf), leaf),
                     AccentChoice(AccentChoice::Mint).color().dark(), 0));

    ThemeEnvironment::setAppearance(inner, Appearance::Light);
    ThemeEnvironment::setAccent(inner, AccentChoice::Peach);
    EXPECT_EQ(ThemeEnvironment::appearance(leaf), Appearance::Light);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(leaf), AccentChoice::Peach);
    EXPECT_EQ(ThemeEnvironment::appearance(root.get()), Appearance::Dark);

    ThemeEnvironment::clearAppearance(inner);
    EXPECT_EQ(ThemeEnvironment::appearance(leaf), Appearance::Dark);
}

TEST(ThemeEnvironment, PaletteTakesTheTokensAndTheAccent) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        const QPalette palette = ThemeEnvironment::palette(appearance, AccentChoice::Lavender);
        const QColor accent = AccentChoice(AccentChoice::Lavender).color().resolve(appearance);
        EXPECT_TRUE(near(palette.color(QPalette::Highlight), accent, 0));
        EXPECT_TRUE(near(palette.color(QPalette::Button), accent, 0));
        EXPECT_TRUE(near(palette.color(QPalette::Window), RevizUvera::background().resolve(appearance), 0));
        EXPECT_TRUE(
            near(palette.color(QPalette::WindowText), RevizUvera::onBackground().resolve(appearance), 0));
        EXPECT_TRUE(near(palette.color(QPalette::Base), RevizUvera::surface().resolve(appearance), 0));
    }
}

TEST(ThemeEnvironment, SwitchingAppearanceReResolvesTheSameWidgets) {
    auto root = makeRoot(Appearance::Light);
    auto* column = new QVBoxLayout(root.get());
    auto* label = new KitLabel("Hello", RevizUvera::onBackground(), QFont(), root.get());
    auto* pill = new StatusPill("on", RevizUvera::success(), root.get());
    column->addWidget(label);
    column->addWidget(pill);
    column->addStretch();
    QPointer<KitLabel> same(label);

    QImage before = render(*root);
    EXPECT_TRUE(near(label->palette().color(QPalette::WindowText), RevizUvera::ink(), 0));
    EXPECT_TRUE(near(before.pixelColor(root->width() - 2, root->height() - 2), RevizUvera::paper(), 0));

    ThemeEnvironment::setAppearance(root.get(), Appearance::Dark);
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Mint);
    QImage after = render(*root);
    ASSERT_TRUE(same);
    EXPECT_TRUE(near(label->palette().color(QPalette::WindowText), RevizUvera::paper(), 0));
    EXPECT_TRUE(near(after.pixelColor(root->width() - 2, root->height() - 2), RevizUvera::wall(), 0));
    EXPECT_TRUE(
        near(root->palette().color(QPalette::Highlight), AccentChoice(AccentChoice::Mint).color().dark(), 0));
    // The pill resolves its colour while painting: its text turns to success's dark side.
    const QColor pillText = ThemeEnvironment::resolve(pill->color(), pill);
    EXPECT_TRUE(near(pillText, RevizUvera::success().dark(), 0));
}

TEST(ThemeEnvironment, ACardKeepsItsSubtreeLightAndTakesTheWindowAccent) {
    auto root = makeRoot(Appearance::Dark);
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Lavender);
    auto* label = new KitLabel("Ink", RevizUvera::onBackground(), QFont());
    auto* card = new PaperCard(12, RevizUvera::surface(), label, root.get());
    EXPECT_EQ(ThemeEnvironment::appearance(label), Appearance::Light);
    EXPECT_TRUE(near(label->palette().color(QPalette::WindowText), RevizUvera::ink(), 0));
    EXPECT_TRUE(near(card->palette().color(QPalette::Highlight),
                     AccentChoice(AccentChoice::Lavender).color().light(), 0));
    // The window going light and dark again leaves the card light.
    ThemeEnvironment::setAppearance(root.get(), Appearance::Light);
    ThemeEnvironment::setAppearance(root.get(), Appearance::Dark);
    EXPECT_TRUE(near(label->palette().color(QPalette::WindowText), RevizUvera::ink(), 0));
}

class DesktopThemeTest : public ::testing::Test {
protected:
    void SetUp() override { m_palette = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(m_palette); }
    QPalette m_palette;
    FakeDesktopLook look;
};

TEST_F(DesktopThemeTest, SystemWindowsFollowTheDesktopColourScheme) {
    DesktopTheme theme(&look);
    auto follower = makeRoot(Appearance::Light);
    auto pinned = makeRoot(Appearance::Light);
    theme.apply(follower.get(), ThemePreference::System);
    theme.apply(pinned.get(), ThemePreference::Light);
    int changes = 0;
    QObject::connect(&theme, &DesktopTheme::changed, [&changes] { ++changes; });

    look.setColorScheme(DesktopLook::ColorScheme::PreferDark);
    EXPECT_EQ(theme.systemAppearance(), Appearance::Dark);
    EXPECT_EQ(ThemeEnvironment::appearance(follower.get()), Appearance::Dark);
    EXPECT_EQ(ThemeEnvironment::appearance(pinned.get()), Appearance::Light);
    EXPECT_TRUE(near(follower->palette().color(QPalette::Window), RevizUvera::wall(), 0));

    look.setColorScheme(DesktopLook::ColorScheme::PreferLight);
    EXPECT_EQ(ThemeEnvironment::appearance(follower.get()), Appearance::Light);
    EXPECT_EQ(changes, 2);

    // Applying a fixed preference stops the following.
    theme.apply(follower.get(), ThemePreference::Dark);
    look.setColorScheme(DesktopLook::ColorScheme::PreferLight);
    EXPECT_EQ(ThemeEnvironment::appearance(follower.get()), Appearance::Dark);

    // A window that goes away is simply dropped.
    theme.apply(follower.get(), ThemePreference::System);
    follower.reset();
    look.setColorScheme(DesktopLook::ColorScheme::PreferDark);
    EXPECT_EQ(ThemeEnvironment::appearance(pinned.get()), Appearance::Light);
}

TEST_F(DesktopThemeTest, WithoutAStatedSchemeThePaletteLightnessDecides) {
    DesktopTheme theme(&look);
    auto window = makeRoot(Appearance::Dark);
    theme.apply(window.get(), ThemePreference::System);
    EXPECT_EQ(ThemeEnvironment::appearance(window.get()), Appearance::Light);

    look.setColorScheme(DesktopLook::ColorScheme::NoPreference);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    QApplication::setPalette(dark);
    EXPECT_EQ(theme.systemAppearance(), Appearance::Dark);
    EXPECT_EQ(ThemeEnvironment::appearance(window.get()), Appearance::Dark);

    DesktopTheme withoutService(nullptr);
    EXPECT_EQ(withoutService.systemAppearance(), Appearance::Dark);
    EXPECT_FALSE(withoutService.reduceMotion());
}

TEST_F(DesktopThemeTest, ReduceMotionOnlyWhenTheDesktopTurnedAnimationsOff) {
    DesktopTheme theme(&look);
    auto window = makeRoot(Appearance::Light);
    auto* child = new QWidget(window.get());
    theme.apply(window.get(), ThemePreference::Light);
    EXPECT_FALSE(ThemeEnvironment::reduceMotion(child));

    look.setEnableAnimations(false);
    EXPECT_TRUE(theme.reduceMotion());
    EXPECT_TRUE(ThemeEnvironment::reduceMotion(child));

    look.setEnableAnimations(true);
    EXPECT_FALSE(ThemeEnvironment::reduceMotion(child));
    look.setEnableAnimations(std::nullopt);
    EXPECT_FALSE(theme.reduceMotion());
}

TEST_F(DesktopThemeTest, StopsListeningWhenDestroyed) {
    {
        DesktopTheme theme(&look);
        EXPECT_TRUE(look.hasListener());
    }
    EXPECT_FALSE(look.hasListener());
    look.setColorScheme(DesktopLook::ColorScheme::PreferDark);
}

} // namespace
} // namespace wobblefen
