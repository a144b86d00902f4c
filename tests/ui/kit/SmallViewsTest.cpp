// The shared small views: status pill, banner, page title and close button.
#include "KitTestHelpers.h"

#include "ui/kit/ClampedText.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/kit/RurezPageTitle.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/StatusPill.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

using test::blend;
using test::makeRoot;
using test::near;
using test::render;

TEST(StatusPill, ShowsCapitalsOnAFaintCapsuleAndSpeaksTheTextAsGiven) {
    auto root = makeRoot(Appearance::Light);
    auto* pill = new StatusPill("Paused for now", RevizUvera::warning(), root.get());
    pill->move(10, 10);
    pill->resize(pill->sizeHint());
    EXPECT_EQ(pill->displayText(), "PAUSED FOR NOW");
    EXPECT_EQ(pill->accessibleName(), "Status: Paused for now");
    EXPECT_EQ(pill->font().pixelSize(), 10);
    EXPECT_EQ(pill->font().weight(), QFont::Bold);
    EXPECT_NEAR(pill->font().letterSpacing(), 0.8, 1.0 / 64);
    const QFontMetricsF metrics(pill->font());
    EXPECT_EQ(pill->sizeHint(),
              QSize(qCeil(metrics.horizontalAdvance("PAUSED FOR NOW") + 16), qCeil(metrics.height() + 6)));

    const QImage image = render(*root);
    const QColor warning = RevizUvera::warning().light();
    // Inside the capsule, left of the text: warning at 0.14 on the page.
    EXPECT_TRUE(
        near(image.pixelColor(10 + 5, 10 + pill->height() / 2), blend(RevizUvera::paper(), warning, 0.14)));
    // Outside its rounded end: the page.
    EXPECT_TRUE(near(image.pixelColor(10, 10), RevizUvera::paper(), 0));
    // The text is drawn in the pill's colour itself.
    bool textInColour = false;
    for (int x = 10 + 8; x < 10 + pill->width() - 8 && !textInColour; ++x)
        for (int y = 10; y < 10 + pill->height(); ++y)
            textInColour |= near(image.pixelColor(x, y), warning, 12);
    EXPECT_TRUE(textInColour);
}

class RurezBannerTest : public ::testing::Test {
protected:
    qreal lineHeight() const { return QFontMetricsF(DormFonts::system(12)).height(); }
};

TEST_F(RurezBannerTest, RolesTintWithTheirColourAndShareTheTriangle) {
    EXPECT_EQ(RurezBanner::tintOpacity(RurezBanner::Role::Info), 0.10);
    EXPECT_EQ(RurezBanner::tintOpacity(RurezBanner::Role::Warning), 0.12);
    EXPECT_EQ(RurezBanner::tintOpacity(RurezBanner::Role::Error), 0.12);
    EXPECT_EQ(RurezBanner::symbolName(RurezBanner::Role::Info), "info.circle.fill");
    EXPECT_EQ(RurezBanner::symbolName(RurezBanner::Role::Warning), "exclamationmark.triangle.fill");
    EXPECT_EQ(RurezBanner::symbolName(RurezBanner::Role::Error), "exclamationmark.triangle.fill");
    EXPECT_EQ(RurezBanner::color(RurezBanner::Role::Warning), RevizUvera::warning());
    EXPECT_EQ(RurezBanner::color(RurezBanner::Role::Error), RevizUvera::error());

    for (auto role : {RurezBanner::Role::Info, RurezBanner::Role::Warning, RurezBanner::Role::Error}) {
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            auto root = makeRoot(appearance, {360, 80});
            auto* banner = new RurezBanner(role, "Heads up", nullptr, root.get());
            banner->setGeometry(0, 0, 360, banner->heightForWidth(360));
            const QImage image = render(*root);
            const QColor page = RevizUvera::background().resolve(appearance);
            const QColor tint = RurezBanner::color(role).resolve(appearance);
            // In the trailing padding, half-way down: only the tint.
            EXPECT_TRUE(near(image.pixelColor(354, banner->height() / 2),
                             blend(page, tint, RurezBanner::tintOpacity(role))));
            // The corners are rounded off.
            EXPECT_TRUE(near(image.pixelColor(0, 0), page, 1));
            // The symbol is drawn in the role's colour.
            const QRect symbol = banner->symbolRect();
            bool drawn = false;
            for (int x = symbol.left(); x <= symbol.right(); ++x)
                for (int y = symbol.top(); y <= symbol.bottom(); ++y)
                    drawn |=
                        near(image.pixelColor(x, y), blend(page, tint, 1), 40) &&
                        !near(image.pixelColor(x, y), blend(page, tint, RurezBanner::tintOpacity(role)), 10);
            EXPECT_TRUE(drawn);
        }
    }
}

TEST_F(RurezBannerTest, ShortMessageIsOneLineTallPlusPadding) {
    RurezBanner banner(RurezBanner::Role::Info, "Saved.");
    EXPECT_EQ(banner.heightForWidth(400), qCeil(lineHeight()) + 16);
    EXPECT_EQ(banner.accessibleName(), "Saved.");
}

TEST_F(RurezBannerTest, LongMessageIsCutAfterTheThirdLine) {
    const QString message = QString("The meeting notes could not be saved to disk this time. ").repeated(8);
    auto root = makeRoot(Appearance::Light, {300, 200});
    auto* column = new QVBoxLayout(root.get());
    auto* banner = new RurezBanner(RurezBanner::Role::Error, message, nullptr);
    column->addWidget(banner);
    column->addStretch();
    root->show();
    QCoreApplication::processEvents();
    EXPECT_GT(banner->messageText()->lineCount(banner->messageText()->width()), 3);
    EXPECT_EQ(banner->messageText()->visibleLineCount(), 3);
    EXPECT_EQ(banner->height(), qCeil(3 * lineHeight()) + 16);
    // The message keeps its 8 px gap and at least 4 px of flexible space from the trailing padding,
    // and wraps only there: it gets all the rest of the row.
    EXPECT_EQ(banner->messageText()->geometry().right() + 1 + 8 + 4, banner->width() - 10);
    // The symbol keeps 8 px from the message.
    EXPECT_EQ(banner->symbolRect().right() + 1 + 8, banner->messageText()->geometry().left());
    EXPECT_FALSE(render(*root).isNull());
}

TEST_F(RurezBannerTest, ActionsSitAtTheTrailingEnd) {
    auto root = makeRoot(Appearance::Light, {400, 100});
    auto* column = new QVBoxLayout(root.get());
    auto* retry = new StampedButton("Retry", {false, {}});
    retry->setObjectName("retryButton");
    auto* banner = new RurezBanner(RurezBanner::Role::Warning, "Offline", retry);
    column->addWidget(banner);
    column->addStretch();
    root->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(banner->actions(), retry);
    EXPECT_EQ(root->findChild<StampedButton*>("retryButton"), retry);
    EXPECT_EQ(retry->geometry().right() + 1, banner->width() - 10);
    EXPECT_GE(retry->geometry().left() - (banner->messageText()->geometry().right() + 1), 8 + 4 + 8);
    EXPECT_EQ(retry->geometry().top(), 8);
}

TEST(RurezPageTitle, SubtitleOnlyWhenGivenEvenIfEmpty) {
    RurezPageTitle plain("Memory", std::nullopt);
    EXPECT_EQ(plain.titleLabel()->text(), "Memory");
    EXPECT_EQ(plain.subtitleLabel(), nullptr);
    EXPECT_EQ(plain.titleLabel()->color(), RevizUvera::onBackground());
    EXPECT_EQ(plain.titleLabel()->font().weight(), QFont::Bold);

    RurezPageTitle empty("Memory", QString());
    ASSERT_NE(empty.subtitleLabel(), nullptr);
    EXPECT_EQ(empty.subtitleLabel()->text(), "");
    EXPECT_EQ(empty.layout()->spacing(), 4);
    EXPECT_GT(empty.sizeHint().height(), plain.sizeHint().height());

    RurezPageTitle full("Memory", QString("What your companion <i>remembers</i>"));
    EXPECT_EQ(full.subtitleLabel()->text(), "What your companion <i>remembers</i>");
    EXPECT_EQ(full.subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(full.subtitleLabel()->color(), RevizUvera::onBackgroundSoft());
}

TEST(RurezCloseButton, ClosesItsDialog) {
    auto root = makeRoot(Appearance::Light);
    root->show();
    auto* dialog = new QDialog(root.get());
    auto* row = new QHBoxLayout(dialog);
    auto* close = new RurezCloseButton;
    row->addWidget(close);
    dialog->open();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(close->accessibleName(), "Close");
    EXPECT_EQ(close->size(), QSize(22, 22));
    EXPECT_EQ(dialog->findChild<RurezCloseButton*>("rurezCloseButton"), close);

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(root->isVisible());
}

TEST(RurezCloseButton, DoesNothingWithNothingToDismiss) {
    RurezCloseButton alone;
    alone.show();
    QTest::mouseClick(&alone, Qt::LeftButton);
    EXPECT_TRUE(alone.isVisible());
}

TEST(RurezCloseButton, DrawsTheMarkOnAFilledCircle) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        auto root = makeRoot(appearance, {40, 40});
        auto* close = new RurezCloseButton(root.get());
        close->move(9, 9);
        const QImage image = render(*root);
        const QColor circle = RevizUvera::surfaceAlt().resolve(appearance);
        const QColor mark = RevizUvera::onBackgroundSoft().resolve(appearance);
        const QColor page = RevizUvera::background().resolve(appearance);
        EXPECT_TRUE(near(image.pixelColor(9 + 3, 9 + 11), circle)); // the circle, left of the mark
        EXPECT_TRUE(near(image.pixelColor(9, 9), page, 1));         // outside the circle
        EXPECT_TRUE(near(image.pixelColor(9 + 11, 9 + 11), blend(circle, mark, 1), 30)); // the cross
    }
}

} // namespace
} // namespace wobblefen
