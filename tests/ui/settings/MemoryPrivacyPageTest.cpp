// The Memory & Privacy page against the real coordinator over a temp data folder, with a fake
// clock: what each control stores or asks of the coordinator, and when.
#include "ConnectionsPageFixture.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memory/MemoryReviewView.h"

#include <QMessageBox>
#include <QPlainTextEdit>

namespace wobblefen::test {
namespace {

class MemoryPrivacyPageTest : public ConnectionsPrivacyTest {
protected:
    bool isOn(const QString& name) const { return find<ToggleSwitch>(name)->isOn(); }
};

TEST_F(MemoryPrivacyPageTest, AskFirstReadsAbsentAsOnAndStoresEveryValueItIsGiven) {
    makeWith();
    open();
    privacy();
    ASSERT_TRUE(stored().actionConfirmations.isEmpty());
    for (const char* key : {"calendar_write", "reminder_write", "settings_change"})
        EXPECT_TRUE(isOn(QStringLiteral("askFirst_") + key)) << key;

    press("askFirst_reminder_write");
    EXPECT_EQ(stored().actionConfirmations, (QMap<QString, bool>{{"reminder_write", false}}));
    EXPECT_FALSE(isOn("askFirst_reminder_write"));
    EXPECT_TRUE(isOn("askFirst_calendar_write"));
    EXPECT_TRUE(isOn("askFirst_settings_change"));
    // Back on is stored as true, not by removing the key.
    press("askFirst_reminder_write");
    EXPECT_EQ(stored().actionConfirmations, (QMap<QString, bool>{{"reminder_write", true}}));
    EXPECT_TRUE(isOn("askFirst_reminder_write"));

    // Memory off deletes nothing; it is only the flag.
    press("memoryToggle");
    EXPECT_FALSE(stored().memoryEnabled);
    EXPECT_FALSE(isOn("memoryToggle"));
    EXPECT_EQ(coordinator->wipeGeneration(), 0u);
}

TEST_F(MemoryPrivacyPageTest, APauseOfAnHourEndsOnTheFirstRefreshAfterIt) {
    makeWith();
    open();
    privacy();
    EXPECT_TRUE(shown("observingRow"));
    EXPECT_FALSE(shown("pausedRow"));
    press("pauseHourButton");
    EXPECT_EQ(stored().pausedUntil, clock->now().addSecs(3600));
    EXPECT_FALSE(stored().pausedIndefinitely);
    EXPECT_TRUE(shown("pausedRow"));
    EXPECT_FALSE(shown("observingRow"));

    clock->advance(3599);
    reopen(SettingsCategory::memoryPrivacy);
    EXPECT_TRUE(shown("pausedRow"));
    clock->advance(2);
    reopen(SettingsCategory::memoryPrivacy);
    EXPECT_TRUE(shown("observingRow"));
    EXPECT_FALSE(shown("pausedRow"));

    press("pauseButton");
    EXPECT_TRUE(stored().pausedIndefinitely);
    EXPECT_FALSE(stored().pausedUntil.has_value());
    EXPECT_TRUE(shown("pausedRow"));
    press("resumeObservationButton");
    EXPECT_FALSE(stored().pausedIndefinitely);
    EXPECT_TRUE(shown("observingRow"));
}

TEST_F(MemoryPrivacyPageTest, ForgettingHappensOnlyThroughTheDialogsAction) {
    makeWith();
    open();
    MemoryPrivacySettingsPage& page = privacy();
    press("forgetEverythingButton");
    QMessageBox* box = page.forgetConfirmation();
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_TRUE(page.showForgetConfirm());
    EXPECT_EQ(box->windowTitle(), "Forget everything?");
    EXPECT_TRUE(
        box->informativeText().startsWith("This permanently deletes everything your wobbler remembers"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "opened, never run with exec()";
    box->findChild<QAbstractButton*>("cancelForgetButton")->click();
    settle();
    EXPECT_FALSE(page.showForgetConfirm());
    QTest::qWait(50);
    EXPECT_EQ(coordinator->wipeGeneration(), 0u);

    press("forgetEverythingButton");
    page.forgetConfirmation()->findChild<QAbstractButton*>("confirmForgetButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return coordinator->wipeGeneration() == 1u; }, 5000));
    EXPECT_FALSE(page.showForgetConfirm());
}

TEST_F(MemoryPrivacyPageTest, TheExcludedListIsStoredOnlyBySaveListTrimmedAsTyped) {
    makeWith();
    open();
    privacy();
    EXPECT_EQ(find<QPlainTextEdit>("excludedAppsEditor")->height(), 70);
    const QStringList before = stored().excludedBundleIDs;
    auto* editor = find<QPlainTextEdit>("excludedAppsEditor");
    editor->setPlainText("  org.keepassxc.KeePassXC \n\n\tnot an id!\n");
    view().setSelectedCategory(SettingsCategory::advanced);
    EXPECT_EQ(stored().excludedBundleIDs, before) << "leaving the page stores nothing";
    privacy();
    EXPECT_EQ(find<QPlainTextEdit>("excludedAppsEditor")->toPlainText(),
              "  org.keepassxc.KeePassXC \n\n\tnot an id!\n")
        << "the window keeps the text";
    press("saveExcludedAppsButton");
    EXPECT_EQ(stored().excludedBundleIDs, (QStringList{"org.keepassxc.KeePassXC", "not an id!"}));
}

TEST_F(MemoryPrivacyPageTest, RetentionReadsInDaysAndTheReviewOpensAsASheet) {
    makeWith();
    open();
    MemoryPrivacySettingsPage& page = privacy();
    EXPECT_EQ(find<KitLabel>("activityRetention")->text(), "14 days");
    press("memoryReviewButton");
    auto* sheet = qobject_cast<MemoryReviewView*>(page.memoryReview());
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(page.showMemoryReview());
    sheet->accept();
    settle();
    EXPECT_FALSE(page.showMemoryReview());
    // Deleting the activity history asks nothing.
    press("deleteActivityHistoryButton");
    EXPECT_FALSE(page.showForgetConfirm());
    EXPECT_TRUE(page.findChildren<QMessageBox*>().isEmpty());
}

} // namespace
} // namespace wobblefen::test
