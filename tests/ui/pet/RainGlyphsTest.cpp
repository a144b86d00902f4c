#include "ui/pet/RurezView.h"

#include "core/Text.h"

#include <gtest/gtest.h>

using namespace wobblefen;

TEST(RurezViewTest, RainGlyphsAreFifteenKatakanaTenDigitsAndFiveSymbols) {
    const QString glyphs = QString::fromUtf16(RurezView::kRainGlyphs);
    ASSERT_EQ(glyphs.size(), 30); // One UTF-16 unit each, so the view can index them directly
    EXPECT_EQ(Text::graphemeCount(glyphs), 30);
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(glyphs.at(i).unicode() >= 0xFF71 && glyphs.at(i).unicode() <= 0xFF7F) << i;
    EXPECT_EQ(glyphs.mid(15), QStringLiteral("0123456789=+*<>"));
}
