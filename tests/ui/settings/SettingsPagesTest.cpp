// The Appearance and Companion pages against the real coordinator: what each control stores, the
// hydration guard, the self-identity notes, the mascot's kind, colours and size, and meme mode.
#include "SettingsViewFixture.h"

#include "memes/MemeLibrary.h"
#include "ui/kit/DynamicColor.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/MemeLibraryEditorView.h"
#include "ui/memes/community/MemeCommunityBrowserView.h"
#include "ui/settings/AccentSwatchPicker.h"
#include "ui/settings/AppearanceSettingsPage.h"
#include "ui/settings/ColorSchemeSwatchPicker.h"
#include "ui/settings/CompanionSettingsPage.h"
#include "ui/settings/MascotPreviewView.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/SelectableCard.h"
#include "ui/settings/SwatchButton.h"
#include "ui/settings/ThemePreviewCard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace wobblefen::test {
namespace {

// Catches the folders handed to the desktop's file manager.
class FolderCatcher final : public QObject {
    Q_OBJECT
public:
    FolderCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class SettingsPagesTest : public SettingsViewTest {
protected:
    AppearanceSettingsPage& appearance() {
        view().setSelectedCategory(SettingsCategory::appearance);
        return *page<AppearanceSettingsPage>();
    }
    CompanionSettingsPage& companion() {
        view().setSelectedCategory(SettingsCategory::companion);
        return *page<CompanionSettingsPage>();
    }
    // Counts the settings writes from now on.
    std::unique_ptr<QSignalSpy> countWrites() {
        return std::make_unique<QSignalSpy>(&coordinator->settings(), &SettingsStore::changed);
    }
};

// ---- Appearance ----

TEST_F(SettingsPagesTest, EveryThemePickIsStoredAndThePreviewFollows) {
    makeCoordinator([](VovSettings& s) { s.themePreference = "sepia"; });
    open();
    AppearanceSettingsPage& page = appearance();
    // A stored preference that names none shows System, and the preview takes the page's scheme.
    EXPECT_EQ(page.themePicker()->selection(), "system");
    EXPECT_EQ(page.previewCard()->previewScheme(), ThemeEnvironment::appearance(&page));

    auto writes = countWrites();
    press("themePicker_dark");
    EXPECT_EQ(stored().themePreference, "dark");
    EXPECT_EQ(page.themePicker()->selection(), "dark");
    EXPECT_EQ(page.previewCard()->previewScheme(), Appearance::Dark);
    // The same pick again is written again.
    press("themePicker_dark");
    EXPECT_EQ(writes->count(), 2);
    press("themePicker_system");
    EXPECT_EQ(stored().themePreference, "system");
    EXPECT_EQ(page.previewCard()->previewScheme(), ThemeEnvironment::appearance(&page));
}

TEST_F(SettingsPagesTest, TheThemePreviewShowsItsBubblesWhole) {
    // Every line of the companion's text inside its bubble, the bubbles inside the card, and the
    // user's bubble clear of the leading edge.
    const auto expectWhole = [](ThemePreviewCard& card) {
        QWidget* companion = card.companionBubble();
        QWidget* user = card.userBubble();
        EXPECT_GE(companion->height(), companion->heightForWidth(companion->width()));
        EXPECT_LE(companion->geometry().right(), card.width() - ThemePreviewCard::kPadding);
        EXPECT_LE(companion->geometry().bottom(), user->geometry().top());
        EXPECT_LE(user->geometry().bottom(), card.height() - ThemePreviewCard::kPadding);
        EXPECT_GE(user->x(), ThemePreviewCard::kUserBubbleInset);
    };
    open();
    {
        SCOPED_TRACE("on the page");
        expectWhole(*appearance().previewCard());
    }

    // Narrow, where the companion's text wraps onto further lines.
    auto root = makeRoot(Appearance::Light, {260, 400});
    auto* column = new QVBoxLayout(root.get());
    auto* card = new ThemePreviewCard(Appearance::Dark, root.get());
    column->addWidget(card);
    column->addStretch();
    root->show();
    column->activate();
    SCOPED_TRACE("narrow");
    EXPECT_GE(card->companionBubble()->height(), 3 * card->companionBubble()->fontMetrics().height());
    expectWhole(*card);
}

TEST_F(SettingsPagesTest, AccentPicksAreStoredAndAnUnknownAccentMarksNoSwatch) {
    makeCoordinator([](VovSettings& s) { s.accentChoice = "teal"; });
    open();
    AppearanceSettingsPage& page = appearance();
    for (SwatchButton* swatch : page.accentPicker()->swatches())
        EXPECT_FALSE(swatch->isSelected()) << swatch->objectName().toStdString();
    // The window itself falls back to coral.
    EXPECT_EQ(window->mainWindow()->accent(), AccentChoice::Coral);
    press("accentSwatch_mint");
    EXPECT_EQ(stored().accentChoice, "mint");
    EXPECT_TRUE(find<SwatchButton>("accentSwatch_mint")->isSelected());
    // The launch-at-login switch is the kit's, over the desktop's login items.
    ASSERT_TRUE(page.launchAtLogin());
    press("launchAtLoginSwitch");
    EXPECT_TRUE(loginItems->calls().contains("register"));
}

// ---- Companion: roles, briefing, persona ----

TEST_F(SettingsPagesTest, TheTutorCardTogglesTheRoleAndKeepsTheOthers) {
    struct Case {
        QSet<AssistantRole> storedRoles;
        QSet<AssistantRole> afterTap;
    };
    const Case cases[] = {
        {{AssistantRole::accountabilityPartner, AssistantRole::tutor},
         {AssistantRole::accountabilityPartner}},
        {{AssistantRole::accountabilityPartner},
         {AssistantRole::accountabilityPartner, AssistantRole::tutor}},
        {{AssistantRole::tutor}, {}},
    };
    for (const Case& c : cases) {
        TearDown();
        makeCoordinator([&](VovSettings& s) { s.roles = c.storedRoles; });
        open();
        companion();
        EXPECT_EQ(find<SelectableCard>("roleCard_tutor")->isSelected(),
                  c.storedRoles.contains(AssistantRole::tutor));
        press("roleCard_tutor");
        EXPECT_EQ(stored().roles, c.afterTap);
        EXPECT_EQ(find<SelectableCard>("roleCard_tutor")->isSelected(),
                  c.afterTap.contains(AssistantRole::tutor));
    }
    // Only the tutor is offered.
    EXPECT_EQ(view().findChildren<SelectableCard*>(QRegularExpression("^roleCard_")).size(), 1);
}

TEST_F(SettingsPagesTest, BeforeLoadingChoicesMoveButOnlyTheSwitchesAreStored) {
    makeCoordinator([](VovSettings& s) { s.roles = {AssistantRole::tutor}; });
    const QByteArray before = dir.read("settings.json");
    heldSecrets->held = true;
    open(false);
    settle();
    ASSERT_FALSE(state().hydrated);
    CompanionSettingsPage& page = companion();
    press("roleCard_tutor");
    press("personaCard_deadpanRoommate");
    EXPECT_TRUE(find<SelectableCard>("personaCard_deadpanRoommate")->isSelected());
    press("mascotKindPicker_axolotl");
    EXPECT_EQ(page.kindPicker()->selection(), "axolotl");
    EXPECT_EQ(dir.read("settings.json"), before) << "nothing stored";
    EXPECT_TRUE(selfNotes().isEmpty());
    // The briefing switch shows and stores the published value at any time.
    const bool briefing = find<ToggleSwitch>("briefingToggle")->isOn();
    press("briefingToggle");
    EXPECT_EQ(stored().dailyBriefingEnabled, !briefing);
    EXPECT_EQ(find<ToggleSwitch>("briefingToggle")->isOn(), !briefing);
    heldSecrets->held = false;
    waitForHydration();
    // Loaded, the window shows what is stored, not what was clicked.
    EXPECT_EQ(page.kindPicker()->selection(), "mouse");
    EXPECT_TRUE(find<SelectableCard>("personaCard_classic")->isSelected());
    EXPECT_TRUE(find<SelectableCard>("roleCard_tutor")->isSelected());
}

TEST_F(SettingsPagesTest, ANewPersonaIsStoredAndNotedOnce) {
    open();
    companion();
    // The persona already stored changes nothing.
    auto writes = countWrites();
    press("personaCard_classic");
    EXPECT_EQ(writes->count(), 0);
    EXPECT_TRUE(selfNotes().isEmpty());

    press("personaCard_doomedCreature");
    EXPECT_EQ(stored().companionPersona, CompanionPersona::doomedCreature);
    EXPECT_EQ(coordinator->settingsSnapshot().companionPersona, CompanionPersona::doomedCreature);
    const QList<DatedObservation> notes = selfNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].tags, QStringList({"write", "selfIdentity"}));
    EXPECT_EQ(notes[0].summary, VovCoordinator::selfChangeNote(VovCoordinator::SelfIdentityChange::persona,
                                                               "Classic", "Academically Doomed Creature"));
    EXPECT_TRUE(find<SelectableCard>("personaCard_doomedCreature")->isSelected());
    EXPECT_FALSE(find<SelectableCard>("personaCard_classic")->isSelected());
}

// ---- Companion: mascot ----

TEST_F(SettingsPagesTest, MouseToAxolotlStoresBothFieldsAndOneFormNote) {
    open();
    CompanionSettingsPage& page = companion();
    ASSERT_TRUE(page.mascotChoiceRow()->findChild<ColorSchemeSwatchPicker*>());
    auto writes = countWrites();
    press("mascotKindPicker_axolotl");
    EXPECT_EQ(stored().mascot, "axolotl");
    EXPECT_EQ(stored().mascotColorScheme, "golden");
    EXPECT_EQ(writes->count(), 1) << "one write of both fields";
    EXPECT_EQ(state().colorSchemeID, "golden");
    const QList<DatedObservation> notes = selfNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].summary,
              VovCoordinator::selfChangeNote(VovCoordinator::SelfIdentityChange::form, "mouse", "axolotl"));
    settle();
    auto* picker = page.mascotChoiceRow()->findChild<ColorSchemeSwatchPicker*>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->mascotID(), "axolotl");
    EXPECT_EQ(page.preview()->mascotID(), "axolotl");

    // Another swatch: the scheme alone, no note; the stored swatch again: nothing.
    press("schemeSwatch_pink");
    EXPECT_EQ(stored().mascotColorScheme, "pink");
    EXPECT_EQ(writes->count(), 2);
    press("schemeSwatch_pink");
    EXPECT_EQ(writes->count(), 2);
    EXPECT_EQ(selfNotes().size(), 1);

    // Meme: the swatches give way to the meme row, with the mouse's first scheme.
    press("mascotKindPicker_meme");
    settle();
    EXPECT_EQ(stored().mascot, "meme");
    EXPECT_EQ(stored().mascotColorScheme, "original");
    EXPECT_FALSE(page.mascotChoiceRow()->findChild<ColorSchemeSwatchPicker*>());
    EXPECT_EQ(page.mascotChoiceRow()->objectName(), "memeMascotRow");
    press("openMemeLibraryButton");
    EXPECT_TRUE(page.showMemeEditor());
    EXPECT_TRUE(qobject_cast<MemeLibraryEditorView*>(page.memeEditor()));
}

TEST_F(SettingsPagesTest, TheFormerKindShowsAsMouseAndChoosingMouseStoresNothing) {
    makeCoordinator([](VovSettings& s) { s.mascot = "tarvo"; });
    open();
    CompanionSettingsPage& page = companion();
    EXPECT_EQ(page.kindPicker()->selection(), "mouse");
    auto writes = countWrites();
    press("mascotKindPicker_mouse");
    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(stored().mascot, "tarvo");
}

TEST_F(SettingsPagesTest, TheSizeIsStoredOnReleaseAndFollowsRealChanges) {
    open();
    CompanionSettingsPage& page = companion();
    QSlider* slider = page.sizeSlider();
    EXPECT_EQ(page.sizeLabel()->text(), "100%");
    auto writes = countWrites();
    slider->setSliderDown(true);
    slider->setValue(24);
    EXPECT_EQ(page.sizeLabel()->text(), "120%");
    slider->setValue(27);
    EXPECT_EQ(page.sizeLabel()->text(), "135%");
    EXPECT_EQ(writes->count(), 0) << "nothing while dragging";
    slider->setSliderDown(false);
    EXPECT_EQ(writes->count(), 1);
    EXPECT_DOUBLE_EQ(stored().mascotSizeScale, 1.35);
    EXPECT_EQ(page.sizeLabel()->text(), "135%");

    // A stored size changed elsewhere: a hair's breadth leaves the slider, a step moves it.
    coordinator->updateSettings([](VovSettings& s) { s.mascotSizeScale = 1.3505; });
    EXPECT_DOUBLE_EQ(page.mascotSize(), 1.35);
    coordinator->updateSettings([](VovSettings& s) { s.mascotSizeScale = 0.55; });
    EXPECT_DOUBLE_EQ(page.mascotSize(), 0.55);
    EXPECT_EQ(page.sizeLabel()->text(), "55%");
    EXPECT_EQ(slider->value(), 11);
}

TEST_F(SettingsPagesTest, AWheelTurnOverTheSizeSliderScrollsThePageUnlessTheSliderHasTheFocus) {
    open();
    CompanionSettingsPage& page = companion();
    QSlider* slider = page.sizeSlider();
    QScrollBar* bar = page.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    window->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->mainWindow()));
    // A notch down the wheel with the pointer over the slider, as the desktop delivers it.
    const auto turnDown = [slider] {
        const QPointF at = QPointF(slider->rect().center());
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Delivered as the window system's own event (sendEvent would make it a synthetic one, which
        // Qt never hands on to the parents).
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(slider, &event);
        settle();
    };
    auto writes = countWrites();

    const int top = bar->value();
    turnDown();
    turnDown();
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(page.sizeLabel()->text(), "100%");
    EXPECT_EQ(writes->count(), 0);
    EXPECT_DOUBLE_EQ(stored().mascotSizeScale, 1.0);
    EXPECT_GT(bar->value(), top) << "the turn scrolls the page";
    EXPECT_FALSE(slider->hasFocus()) << "the wheel alone gives no focus";

    // Given the focus (a click or Tab), the slider takes the wheel like a key press.
    slider->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(slider->hasFocus());
    const int scrolled = bar->value();
    turnDown();
    EXPECT_LT(slider->value(), 20);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_DOUBLE_EQ(stored().mascotSizeScale, slider->value() / 20.0);
}

// ---- Companion: meme mode ----

TEST_F(SettingsPagesTest, MemeModeOffShowsOnlyTheSwitchAndCaption) {
    open();
    CompanionSettingsPage& page = companion();
    EXPECT_TRUE(page.memeModeRows()->isVisible());
    // No reaction yet: no "Last reaction" row.
    EXPECT_FALSE(find<KitLabel>("memeLastReaction")->isVisible());
    press("memeModeToggle");
    EXPECT_FALSE(stored().memeModeEnabled);
    EXPECT_FALSE(page.memeModeRows()->isVisible());
    EXPECT_FALSE(find("editMemeLibraryButton")->isVisible());
    press("memeModeToggle");
    EXPECT_TRUE(stored().memeModeEnabled);
    EXPECT_TRUE(page.memeModeRows()->isVisible());
}

TEST_F(SettingsPagesTest, TheLibraryLineCountsOwnFoldersAndCommunityPacks) {
    struct Case {
        int own;
        int packs;
        const char* line;
    };
    const Case cases[] = {
        {1, 0, "12 memes \u00B7 1 folder"},
        {3, 2, "12 memes \u00B7 3 folders \u00B7 2 community packs"},
        {2, 1, "12 memes \u00B7 2 folders \u00B7 1 community pack"},
        {0, 0, "12 memes \u00B7 0 folders"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompanionSettingsPage::memeFolderLine("12 memes", c.own, c.packs),
                  QString::fromUtf8(c.line));

    // Live: the library's own summary and its folders.
    open();
    runTask(coordinator->createMemeFolder("Reaction Pics"));
    runTask(coordinator->createMemeFolder("Cats"));
    settle();
    CompanionSettingsPage& page = companion();
    const QString summary = coordinator->memeLibrarySummary();
    EXPECT_EQ(page.memeFolderLine(), summary + QString::fromUtf8(" \u00B7 3 folders"));
    EXPECT_EQ(find<KitLabel>("memeLibraryLine")->text(), *page.memeFolderLine());

    // Reloading an unchanged library leaves the line as it is.
    QSignalSpy summaries(coordinator.get(), &VovCoordinator::memeLibrarySummaryChanged);
    press("reloadMemeLibraryButton");
    QTest::qWait(50);
    settle();
    EXPECT_EQ(summaries.count(), 0);
    EXPECT_EQ(find<KitLabel>("memeLibraryLine")->text(), *page.memeFolderLine());
}

TEST_F(SettingsPagesTest, TheSheetsAndTheMemesFolderOpen) {
    FolderCatcher fileManager;
    open();
    CompanionSettingsPage& page = companion();
    press("openMemesFolderButton");
    ASSERT_EQ(fileManager.opened.size(), 1);
    EXPECT_EQ(fileManager.opened[0], QUrl::fromLocalFile(coordinator->memeLibrary().userDirectory()));

    press("communityMemesButton");
    ASSERT_TRUE(page.showMemeCommunity());
    EXPECT_TRUE(qobject_cast<MemeCommunityBrowserView*>(page.memeCommunity()));
    page.memeCommunity()->reject();
    settle();
    EXPECT_FALSE(page.showMemeCommunity());

    press("editMemeLibraryButton");
    ASSERT_TRUE(page.showMemeEditor());
    page.memeEditor()->reject();
    settle();
    EXPECT_FALSE(page.showMemeEditor());
}

} // namespace
} // namespace wobblefen::test

#include "SettingsPagesTest.moc"
