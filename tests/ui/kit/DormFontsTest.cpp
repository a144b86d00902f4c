// Font registration: one attempt per registry, .ttf files in any letter case, exact-family probes
// and the fallbacks.
#include "TestFontFile.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/FontRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

using test::writeTestFont;

// Each test uses its own family names: application fonts stay registered for the whole process.
class FontRegistryTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(m_folder.path()).filePath(name); }
    QString other(const QString& name) const { return QDir(m_other.path()).filePath(name); }

    QTemporaryDir m_folder;
    QTemporaryDir m_other;
};

TEST_F(FontRegistryTest, RegistersTtfInAnyCaseSkipsOtfAndProbesExactFamilies) {
    ASSERT_TRUE(writeTestFont(path("Stamp-Regular.TTF"), "WF Stamp One", "Regular", 400));
    ASSERT_TRUE(writeTestFont(path("Stamp-Bold.ttf"), "WF Stamp One", "Bold", 700));
    ASSERT_TRUE(writeTestFont(path("Hand-Bold.otf"), "WF Hand One", "Bold", 700));
    FontRegistry fonts({"WF Stamp One", "WF Hand One"}, [this] { return m_folder.path(); });
    EXPECT_FALSE(fonts.stampAvailable());

    fonts.registerFonts();
    EXPECT_TRUE(fonts.stampAvailable());
    EXPECT_FALSE(fonts.handAvailable());
    EXPECT_TRUE(QFontDatabase::families().contains("WF Stamp One"));
    EXPECT_FALSE(QFontDatabase::families().contains("WF Hand One"));

    const QFont bold = fonts.stamp(11, true);
    EXPECT_EQ(QFontInfo(bold).family(), "WF Stamp One");
    EXPECT_EQ(QFontInfo(bold).styleName(), "Bold");
    EXPECT_EQ(bold.pixelSize(), 11);
    EXPECT_EQ(QFontInfo(fonts.stamp(10, false)).styleName(), "Regular");

    // The handwriting falls back to a cursive family at semibold.
    const QFont hand = fonts.hand(20);
    EXPECT_NE(QFontInfo(hand).family(), "WF Hand One");
    EXPECT_EQ(hand.weight(), QFont::DemiBold);
    EXPECT_EQ(hand.styleHint(), QFont::Cursive);
    EXPECT_EQ(hand.pixelSize(), 20);
}

TEST_F(FontRegistryTest, OnlyTheFirstAttemptCounts) {
    ASSERT_TRUE(writeTestFont(other("Hand.ttf"), "WF Hand Two", "Bold", 700));
    FontRegistry fonts({"WF Stamp Two", "WF Hand Two"}, [this] { return m_folder.path(); });
    fonts.registerFonts(); // the empty folder
    fonts.registerFonts(m_other.path());
    EXPECT_FALSE(fonts.handAvailable());
    EXPECT_FALSE(QFontDatabase::families().contains("WF Hand Two"));
}

TEST_F(FontRegistryTest, AFontRequestRegistersTheDefaultFolderFirst) {
    ASSERT_TRUE(writeTestFont(path("hand.ttf"), "WF Hand Three", "Bold", 700));
    int asked = 0;
    FontRegistry fonts({"WF Stamp Three", "WF Hand Three"}, [this, &asked] {
        ++asked;
        return m_folder.path();
    });
    EXPECT_EQ(QFontInfo(fonts.hand(18)).family(), "WF Hand Three");
    EXPECT_TRUE(fonts.handAvailable());
    fonts.hand(18);
    fonts.stamp(10, true);
    EXPECT_EQ(asked, 1);
}

TEST_F(FontRegistryTest, OnlyTheBoldStampLeavesBothWeightsOnTheFallback) {
    ASSERT_TRUE(writeTestFont(path("bold.ttf"), "WF Stamp Four", "Bold", 700));
    FontRegistry fonts({"WF Stamp Four", "WF Hand Four"}, [this] { return m_folder.path(); });
    fonts.registerFonts();
    EXPECT_TRUE(QFontDatabase::families().contains("WF Stamp Four"));
    EXPECT_FALSE(fonts.stampAvailable());
    const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    for (bool bold : {false, true}) {
        const QFont font = fonts.stamp(10, bold);
        EXPECT_EQ(QFontInfo(font).family(), fixed);
        EXPECT_EQ(font.weight(), bold ? QFont::Bold : QFont::Normal);
    }
}

TEST_F(FontRegistryTest, AMissingFolderOrABrokenFileIsPassedOverSilently) {
    QFile junk(path("junk.ttf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    junk.close();
    FontRegistry broken({"WF Stamp Five", "WF Hand Five"}, [this] { return m_folder.path(); });
    broken.registerFonts();
    EXPECT_FALSE(broken.stampAvailable());

    FontRegistry missing({"WF Stamp Five", "WF Hand Five"},
                         [] { return QStringLiteral("/nonexistent/fonts"); });
    missing.registerFonts();
    EXPECT_FALSE(missing.handAvailable());
}

// The app's own faces come from the system packages that scripts/setup installs.
TEST(DormFonts, UsesCourierPrimeAndDancingScript) {
    EXPECT_EQ(QFontInfo(DormFonts::stamp(10, true)).family(), "Courier Prime");
    EXPECT_TRUE(DormFonts::stampAvailable());
    EXPECT_EQ(QFontInfo(DormFonts::hand(20)).family(), "Dancing Script");
    EXPECT_EQ(QFontInfo(DormFonts::hand(20)).styleName(), "Bold");
    EXPECT_TRUE(DormFonts::handAvailable());
    EXPECT_EQ(DormFonts::stamp(13, false).weight(), QFont::Normal);
}

// All of Debian's Courier Prime files claim the same style; the stamp must still be the upright file.
TEST(DormFonts, StampIsTheUprightCourierPrime) {
    const QString upright = "/usr/share/fonts/opentype/courier-prime/Courier Prime.otf";
    if (!QFileInfo::exists(upright))
        GTEST_SKIP() << "fonts-courier-prime is not installed";
    const QRawFont expected(upright, 12);
    for (bool bold : {false, true}) {
        const QRawFont used = QRawFont::fromFont(DormFonts::stamp(12, bold));
        EXPECT_EQ(used.fontTable("CFF "), expected.fontTable("CFF ")) << (bold ? "bold" : "regular");
    }
}

} // namespace
} // namespace wobblefen
