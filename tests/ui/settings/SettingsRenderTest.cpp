// The settings window drawn whole, in the light and the dark theme, holding a page built from
// every settings component. Fails on a crash, an empty render or a widget that spills out of its
// parent; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures there for a look.
#include "../kit/KitTestHelpers.h"

#include "support/FakeClock.h"
#include "support/FakeLoginItems.h"
#include "support/ImageColours.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/settings/AccentSwatchPicker.h"
#include "ui/settings/ColorSchemeSwatchPicker.h"
#include "ui/settings/LaunchAtLoginToggle.h"
#include "ui/settings/MascotPreviewView.h"
#include "ui/settings/SectionHeader.h"
#include "ui/settings/SelectableCard.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/ThemePreviewCard.h"

#include <QAbstractButton>
#include <QDir>
#include <QHBoxLayout>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

KitLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new KitLabel(text, RevizUvera::onBackgroundSoft(), DormFonts::system(11), parent);
    label->setWordWrap(true);
    return label;
}

// Two columns of sections, as the appearance and companion pages will stack them.
QWidget* componentsPage(QWidget* root, Appearance appearance, LoginItems& loginItems, const Clock& clock) {
    auto* page = new QWidget(root);
    page->setAutoFillBackground(true);
    auto* columns = new QHBoxLayout(page);
    columns->setContentsMargins(24, 20, 24, 20);
    columns->setSpacing(24);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    left->addWidget(new SectionHeader("Theme", "circle.lefthalf.filled", page));
    left->addWidget(
        new ThemePreviewCard(appearance == Appearance::Dark ? Appearance::Light : Appearance::Dark, page));
    left->addSpacing(8);
    left->addWidget(new SectionHeader("Accent color", "paintpalette", page));
    left->addWidget(new AccentSwatchPicker("lavender", page));
    left->addWidget(
        caption("Tints toggles, buttons, and selections around the app. Chat bubbles stay marker blue "
                "and cream either way \u2014 that's the house voice.",
                page));
    left->addSpacing(8);
    left->addWidget(new SectionHeader("Startup", "power", page));
    left->addWidget(new LaunchAtLoginToggle(loginItems, page));
    left->addWidget(
        caption("The rurez lives in your menu bar and on your desktop. Click it any time to talk.", page));
    left->addStretch();
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    right->addWidget(new SectionHeader("Persona", "pawprint", page));
    auto* classic = new SelectableCard(
        true, "Classic", "Warm, brief and a little dry.", QString("Two things due Friday. Want a plan?"),
        [] {}, page);
    classic->setObjectName("personaCard_classic");
    right->addWidget(classic);
    auto* coach = new SelectableCard(
        false, "Study coach", "Keeps you on task between classes.", std::nullopt, [] {}, page);
    coach->setObjectName("personaCard_coach");
    right->addWidget(coach);
    right->addSpacing(8);
    right->addWidget(new SectionHeader("Mascot", "pawprint", page));
    auto* previews = new QHBoxLayout;
    previews->addStretch();
    previews->addWidget(new MascotPreviewView("mouse", "brown", nullptr, clock, page));
    previews->addWidget(new MascotPreviewView("axolotl", "pink", nullptr, clock, page));
    previews->addWidget(new MascotPreviewView("meme", "original", nullptr, clock, page));
    previews->addStretch();
    right->addLayout(previews);
    right->addWidget(new ColorSchemeSwatchPicker("axolotl", "pink", page));
    right->addStretch();
    columns->addLayout(right, 1);
    return page;
}

TEST(SettingsRender, TheWindowWithEveryComponentInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    FakeClock clock(QDateTime(QDate(2025, 3, 7), QTime(9, 30, 1), QTimeZone::utc()));
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        SCOPED_TRACE(name);
        FakeLoginItems loginItems;
        loginItems.current = LoginItemStatus::enabled;
        MainWindowInputs inputs{
            [] { return QStringLiteral("lavender"); },
            [&](QWidget* root) { return componentsPage(root, appearance, loginItems, clock); }};
        SettingsWindow window(inputs, nullptr, {});
        window.showMainWindow();
        MainWindowView* root = window.mainWindow();
        ThemeEnvironment::setAppearance(root, appearance);
        ThemeEnvironment::setReduceMotion(root, true);
        QCoreApplication::processEvents();

        const QImage image = render(*root);
        ASSERT_EQ(image.size(), QSize(780, 580));
        EXPECT_GT(colourCount(image), 60) << "an empty render";
        // The page's background is the theme's.
        EXPECT_TRUE(near(pixel(image, 6, 570), RevizUvera::background().resolve(appearance)));

        // Every interactive widget has a name, and every widget stays inside its parent.
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->objectName().isEmpty()) << button->metaObject()->className();
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->parentWidget())
                continue;
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(QDir(folder).filePath(QStringLiteral("settings-%1.png").arg(name))));
        }
    }
}

} // namespace
} // namespace wobblefen::test
