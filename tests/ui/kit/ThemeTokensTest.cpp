// The colour vocabulary: every token's two sides, the theme and accent choices and their fallbacks.
#include "KitTestHelpers.h"

#include "ui/kit/AccentChoice.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemePreference.h"

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

using test::near;

QColor rgb(QRgb value, qreal alpha = 1) {
    QColor colour = QColor::fromRgb(value);
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor rgbF(float r, float g, float b) {
    return QColor::fromRgbF(r, g, b);
}

TEST(RevizUvera, BaseColoursAreFixedWithTheirAlpha) {
    struct Row {
        const char* name;
        QColor token;
        QColor expected;
    };
    const Row rows[] = {
        {"paper", RevizUvera::paper(), rgb(0xF7F0DD)},
        {"paperWhite", RevizUvera::paperWhite(), rgb(0xFDFAF1)},
        {"paperCream", RevizUvera::paperCream(), rgb(0xEFE4C8)},
        {"ink", RevizUvera::ink(), rgb(0x241C12)},
        {"inkSoft", RevizUvera::inkSoft(), rgb(0x4D4132)},
        {"markerBlue", RevizUvera::markerBlue(), rgb(0x2F56B3)},
        {"highlighter", RevizUvera::highlighter(), rgb(0xF2E14C)},
        {"highlighterHover", RevizUvera::highlighterHover(), rgb(0xFFE95E)},
        {"redInk", RevizUvera::redInk(), rgb(0xB3402F)},
        {"tape", RevizUvera::tape(), rgb(0xE2CA98, 0.92)},
        {"stickyYellow", RevizUvera::stickyYellow(), rgb(0xFFF1A8)},
        {"wall", RevizUvera::wall(), rgb(0x241C15)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(near(row.token, row.expected, 0));
    }
    EXPECT_NEAR(RevizUvera::tape().alphaF(), 0.92, 0.002);
}

TEST(RevizUvera, TwoSidedColoursResolvePerAppearance) {
    struct Row {
        const char* name;
        DynamicColor token;
        QColor light;
        QColor dark;
    };
    const Row rows[] = {
        {"background", RevizUvera::background(), rgb(0xF7F0DD), rgb(0x241C15)},
        {"surface", RevizUvera::surface(), rgb(0xFDFAF1), rgb(0x2F2519)},
        {"surfaceAlt", RevizUvera::surfaceAlt(), rgb(0xEFE4C8), rgb(0x3A2D1E)},
        {"hairline", RevizUvera::hairline(), rgb(0x241C12, 0.16), rgb(0xF7F0DD, 0.14)},
        {"onBackground", RevizUvera::onBackground(), rgb(0x241C12), rgb(0xF7F0DD)},
        {"onBackgroundSoft", RevizUvera::onBackgroundSoft(), rgb(0x4D4132), rgb(0xF7F0DD, 0.72)},
        // The dark side is the same translucent paper as onBackgroundSoft's, not a red.
        {"annotationOnBackground", RevizUvera::annotationOnBackground(), rgb(0xB3402F), rgb(0xF7F0DD, 0.72)},
        {"success", RevizUvera::success(), rgbF(0.15f, 0.58f, 0.33f), rgbF(0.38f, 0.78f, 0.55f)},
        {"warning", RevizUvera::warning(), rgbF(0.78f, 0.50f, 0.10f), rgbF(0.95f, 0.72f, 0.35f)},
        {"error", RevizUvera::error(), rgbF(0.80f, 0.22f, 0.20f), rgbF(0.95f, 0.48f, 0.45f)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(near(row.token.resolve(Appearance::Light), row.light, 0));
        EXPECT_TRUE(near(row.token.resolve(Appearance::Dark), row.dark, 0));
    }
    EXPECT_NEAR(RevizUvera::hairline().light().alphaF(), 0.16, 0.002);
    EXPECT_NEAR(RevizUvera::onBackgroundSoft().dark().alphaF(), 0.72, 0.002);
}

TEST(RevizUvera, Radii) {
    EXPECT_EQ(RevizUvera::paperRadius, 3);
    EXPECT_EQ(RevizUvera::cardRadius, 8);
    EXPECT_EQ(RevizUvera::bubbleRadius, 14);
    EXPECT_EQ(RevizUvera::fieldRadius, 6);
    EXPECT_EQ(RevizUvera::bannerRadius, 8);
}

TEST(ThemePreference, ForIDMatchesRawValuesExactlyElseSystem) {
    const std::pair<QString, ThemePreference> cases[] = {
        {"system", ThemePreference::System}, {"light", ThemePreference::Light},
        {"dark", ThemePreference::Dark},     {"", ThemePreference::System},
        {"Dark", ThemePreference::System},   {"midnight", ThemePreference::System},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(ThemePreference::forID(id), expected);
    }
    EXPECT_FALSE(ThemePreference::fromRawValue("Dark"));
    EXPECT_EQ(ThemePreference::fromRawValue("light"), ThemePreference::Light);
}

TEST(ThemePreference, CasesInOrderWithNamesAndAppearances) {
    const QList<ThemePreference> all = ThemePreference::allCases();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id(), "system");
    EXPECT_EQ(all[1].id(), "light");
    EXPECT_EQ(all[2].id(), "dark");
    EXPECT_EQ(all[0].displayName(), "System");
    EXPECT_EQ(all[2].displayName(), "Dark");
    EXPECT_FALSE(ThemePreference(ThemePreference::System).appearance());
    EXPECT_EQ(ThemePreference(ThemePreference::Light).appearance(), Appearance::Light);
    EXPECT_EQ(ThemePreference(ThemePreference::Dark).appearance(), Appearance::Dark);
}

TEST(AccentChoice, ForIDFallsBackToCoral) {
    EXPECT_EQ(AccentChoice::forID("mint"), AccentChoice::Mint);
    EXPECT_EQ(AccentChoice::forID("lavender"), AccentChoice::Lavender);
    EXPECT_EQ(AccentChoice::forID("teal"), AccentChoice::Coral);
    EXPECT_EQ(AccentChoice::forID(""), AccentChoice::Coral);
    EXPECT_EQ(AccentChoice::forID("Mint"), AccentChoice::Coral);
    EXPECT_FALSE(AccentChoice::fromRawValue("Coral"));
    EXPECT_EQ(AccentChoice::fromRawValue("peach"), AccentChoice::Peach);
}

TEST(AccentChoice, CasesInOrderWithBothSides) {
    struct Row {
        AccentChoice choice;
        const char* id;
        const char* name;
        QColor light;
        QColor dark;
    };
    const Row rows[] = {
        {AccentChoice::Coral, "coral", "Coral", rgbF(0.84f, 0.36f, 0.27f), rgbF(0.93f, 0.55f, 0.45f)},
        {AccentChoice::Lavender, "lavender", "Lavender", rgbF(0.48f, 0.42f, 0.82f),
         rgbF(0.66f, 0.61f, 0.91f)},
        {AccentChoice::Peach, "peach", "Peach", rgbF(0.85f, 0.54f, 0.28f), rgbF(0.94f, 0.67f, 0.44f)},
        {AccentChoice::Mint, "mint", "Mint", rgbF(0.24f, 0.60f, 0.49f), rgbF(0.43f, 0.76f, 0.63f)},
    };
    const QList<AccentChoice> all = AccentChoice::allCases();
    ASSERT_EQ(all.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(all[i], row.choice);
        EXPECT_EQ(row.choice.id(), row.id);
        EXPECT_EQ(row.choice.displayName(), row.name);
        const DynamicColor colour = row.choice.color();
        EXPECT_TRUE(near(colour.light(), row.light, 0));
        EXPECT_TRUE(near(colour.dark(), row.dark, 0));
        EXPECT_GT(colour.dark().lightness(), colour.light().lightness());
    }
}

} // namespace
} // namespace wobblefen
