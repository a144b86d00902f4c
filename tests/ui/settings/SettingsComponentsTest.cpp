// The sidebar categories, the section header and the selectable card.
#include "../kit/KitTestHelpers.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/settings/SectionHeader.h"
#include "ui/settings/SelectableCard.h"
#include "ui/settings/SettingsCategory.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The pixel of `area` least like `background`: the solid middle of a drawn symbol.
QColor farthestFrom(const QImage& image, const QRect& area, const QColor& background) {
    QColor best = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(pixel(image, x, y), background) > distance(best, background))
                best = pixel(image, x, y);
    return best;
}

QColor darkest(const QImage& image, const QRect& area) {
    return farthestFrom(image, area, Qt::white);
}

TEST(SettingsCategory, SixPagesInSidebarOrder) {
    QStringList ids, titles, symbols;
    for (SettingsCategory category : SettingsCategory::allCases()) {
        ids << category.id();
        titles << category.title();
        symbols << category.systemImage();
    }
    EXPECT_EQ(
        ids, (QStringList{"appearance", "companion", "connections", "memoryPrivacy", "account", "advanced"}));
    EXPECT_EQ(titles, (QStringList{"Appearance", "Companion", "Connections", "Memory & Privacy", "Account",
                                   "Advanced"}));
    EXPECT_EQ(symbols, (QStringList{"paintbrush", "pawprint", "link", "brain.head.profile",
                                    "person.crop.circle", "gearshape.2"}));
    EXPECT_EQ(SettingsCategory::fromRawValue("memoryPrivacy"), SettingsCategory::memoryPrivacy);
    for (const char* raw : {"Appearance", "", "memory", "advanced "})
        EXPECT_FALSE(SettingsCategory::fromRawValue(raw).has_value()) << raw;
}

// Every symbol the settings window names can be drawn.
TEST(SettingsCategory, EverySymbolDraws) {
    QStringList names{
        "circle.lefthalf.filled",   "paintpalette", "power", "checklist", "sunrise", "theatermasks",
        "photo.on.rectangle.angled"};
    for (SettingsCategory category : SettingsCategory::allCases())
        names << category.systemImage();
    for (const QString& name : names) {
        auto root = makeRoot(Appearance::Light, {200, 40});
        auto* header = new SectionHeader("Title", name, root.get());
        root->show();
        const QImage image = render(*header);
        const QRect symbol = header->symbolRect();
        int tinted = 0;
        for (int y = symbol.top(); y <= symbol.bottom(); ++y)
            for (int x = symbol.left(); x <= symbol.right(); ++x)
                tinted +=
                    near(pixel(image, x, y), AccentChoice(AccentChoice::Coral).color().light(), 40) ? 1 : 0;
        EXPECT_GT(tinted, 8) << name.toStdString();
    }
}

TEST(SectionHeader, CapitalTitleAndASymbolInTheAccent) {
    auto root = makeRoot(Appearance::Dark, {240, 40});
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Mint);
    auto* header = new SectionHeader("Startup", "power", root.get());
    root->show();
    EXPECT_EQ(header->titleLabel()->text(), "STARTUP");
    EXPECT_TRUE(header->titleLabel()->font().bold());
    EXPECT_NEAR(header->titleLabel()->font().letterSpacing(), 0.9, 0.02);

    auto symbolColour = [&] {
        const QImage image = render(*header);
        return farthestFrom(image, header->symbolRect(), RevizUvera::wall());
    };
    const QColor titleBefore = header->titleLabel()->palette().color(QPalette::WindowText);
    EXPECT_TRUE(near(symbolColour(), AccentChoice(AccentChoice::Mint).color().dark(), 12));
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Lavender);
    EXPECT_TRUE(near(symbolColour(), AccentChoice(AccentChoice::Lavender).color().dark(), 12));
    EXPECT_EQ(header->titleLabel()->palette().color(QPalette::WindowText), titleBefore);
    EXPECT_EQ(titleBefore, RevizUvera::onBackground().dark());
}

class SelectableCardTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> root = makeRoot(Appearance::Dark, {420, 160});
    int runs = 0;

    SelectableCard* card(bool selected, std::optional<QString> sample) {
        auto* layout = new QVBoxLayout(root.get());
        auto* c = new SelectableCard(
            selected, "Study buddy", "Keeps you on task.", sample, [this] { ++runs; }, root.get());
        c->setObjectName("card");
        layout->addWidget(c);
        layout->addStretch();
        root->show();
        QCoreApplication::processEvents();
        return c;
    }
    static QStringList texts(SelectableCard* c) {
        QStringList result;
        for (QLabel* label : c->findChildren<QLabel*>())
            if (label->isVisible())
                result << label->text();
        return result;
    }
};

TEST_F(SelectableCardTest, TheSampleLineIsQuotedAndOptional) {
    EXPECT_EQ(texts(card(false, std::nullopt)), (QStringList{"Study buddy", "Keeps you on task."}));
    root = makeRoot(Appearance::Light, {420, 160});
    EXPECT_EQ(texts(card(false, QString())),
              (QStringList{"Study buddy", "Keeps you on task.", "\u201C\u201D"}));
}

TEST_F(SelectableCardTest, LightPaperInADarkWindowAndTheSelectionShows) {
    // An accent whose button text is white paper.
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Lavender);
    SelectableCard* c = card(false, QString("Let's go!"));
    EXPECT_EQ(ThemeEnvironment::appearance(c), Appearance::Light);
    QImage image = render(*c);
    // Paper inside, the faint ink border, the ring in soft ink.
    EXPECT_TRUE(near(pixel(image, c->width() - 40, c->height() / 2), RevizUvera::paperWhite()));
    EXPECT_TRUE(
        near(pixel(image, c->width() / 2, 0), blend(RevizUvera::paperWhite(), RevizUvera::ink(), 0.18), 10));
    EXPECT_EQ(c->markSymbol(), "circle");
    const QRect mark = c->markRect();
    EXPECT_TRUE(near(darkest(image, mark), RevizUvera::inkSoft(), 40));
    // The texts are drawn in their own ink, not in the button's text colour.
    const QList<QLabel*> labels = c->findChildren<QLabel*>();
    EXPECT_TRUE(near(darkest(image, labels[0]->geometry()), RevizUvera::ink(), 40));
    EXPECT_TRUE(near(darkest(image, labels[1]->geometry()), RevizUvera::inkSoft(), 40));
    EXPECT_TRUE(near(pixel(image, mark.center()), RevizUvera::paperWhite()));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->state().checked);

    const QRect textBefore = c->sampleLabel()->geometry();
    c->setSelected(true);
    image = render(*c);
    EXPECT_EQ(c->markSymbol(), "largecircle.fill.circle");
    EXPECT_TRUE(near(pixel(image, mark.center()), RevizUvera::markerBlue(), 6));
    // 2 px of marker blue at 0.7 over the paper.
    const QColor border = blend(RevizUvera::paperWhite(), RevizUvera::markerBlue(), 0.7);
    EXPECT_TRUE(near(pixel(image, c->width() / 2, 0), border, 10));
    EXPECT_TRUE(near(pixel(image, c->width() / 2, 1), border, 10));
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(c->sampleLabel()->geometry(), textBefore);
    EXPECT_EQ(c->sampleLabel()->palette().color(QPalette::WindowText), RevizUvera::inkSoft());
}

TEST_F(SelectableCardTest, AClickAnywhereRunsTheActionOnceAndLeavesTheMark) {
    SelectableCard* c = card(false, std::nullopt);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() - 12, c->height() / 2));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(c->isSelected());
    // On the text too.
    QLabel* headline = c->findChildren<QLabel*>().first();
    QTest::mouseClick(c, Qt::LeftButton, {}, headline->geometry().center());
    EXPECT_EQ(runs, 2);
    c->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c, Qt::Key_Space);
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace wobblefen::test
