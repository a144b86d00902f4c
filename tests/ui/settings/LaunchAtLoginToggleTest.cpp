// The launch-at-login switch over the login items: a fake for the statuses the desktop can
// answer, and the real autostart entry in a temporary XDG_CONFIG_HOME.
#include "../kit/KitTestHelpers.h"

#include "platform/linux/XdgAutostartLoginItems.h"
#include "support/FakeLoginItems.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/LaunchAtLoginToggle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

class LaunchAtLoginToggleTest : public ::testing::Test {
protected:
    FakeLoginItems items;
    std::unique_ptr<QWidget> root = makeRoot(Appearance::Light, {360, 80});

    LaunchAtLoginToggle* toggle(LoginItems& loginItems) {
        auto* t = new LaunchAtLoginToggle(loginItems, root.get());
        t->resize(340, 60);
        root->show();
        return t;
    }
    static void flip(LaunchAtLoginToggle* t) {
        ToggleSwitch* control = t->findChild<ToggleSwitch*>("launchAtLoginSwitch");
        ASSERT_NE(control, nullptr);
        QTest::mouseClick(control, Qt::LeftButton);
    }
};

TEST_F(LaunchAtLoginToggleTest, ComingOnScreenReadsTheDesktopEachTime) {
    items.current = LoginItemStatus::enabled;
    LaunchAtLoginToggle* t = toggle(items);
    EXPECT_TRUE(t->enabled());
    EXPECT_TRUE(t->toggle()->isOn());
    EXPECT_FALSE(t->noteLabel()->isVisible());
    // Changed elsewhere while the window was closed.
    root->hide();
    items.current = LoginItemStatus::notFound;
    root->show();
    EXPECT_FALSE(t->toggle()->isOn());
    EXPECT_FALSE(t->noteLabel()->isVisible());
}

TEST_F(LaunchAtLoginToggleTest, AFlipRegistersOrUnregistersAndShowsTheOutcome) {
    LaunchAtLoginToggle* t = toggle(items);
    items.clearCalls();
    flip(t);
    EXPECT_EQ(items.calls(), (QStringList{"register", "status"}));
    EXPECT_TRUE(t->toggle()->isOn());
    flip(t);
    EXPECT_EQ(items.calls().mid(2), (QStringList{"unregister", "status"}));
    EXPECT_FALSE(t->toggle()->isOn());

    // Waiting for approval: no error, the switch off and the hint under it.
    items.statusAfterRegister = LoginItemStatus::requiresApproval;
    flip(t);
    EXPECT_FALSE(t->toggle()->isOn());
    EXPECT_TRUE(t->needsApproval());
    EXPECT_FALSE(t->errorMessage().has_value());
    EXPECT_TRUE(t->noteLabel()->isVisible());
    EXPECT_EQ(t->noteLabel()->text(), LaunchAtLoginToggle::kApprovalHint);
    // Approved meanwhile: the next showing is on, without the hint.
    root->hide();
    items.current = LoginItemStatus::enabled;
    root->show();
    EXPECT_TRUE(t->toggle()->isOn());
    EXPECT_FALSE(t->noteLabel()->isVisible());
}

TEST_F(LaunchAtLoginToggleTest, AFailureIsShownInTheErrorColourUntilTheNextFlip) {
    root = makeRoot(Appearance::Dark, {360, 80});
    LaunchAtLoginToggle* t = toggle(items);
    items.failure = "The disk is full";
    flip(t);
    EXPECT_FALSE(t->toggle()->isOn());
    EXPECT_EQ(t->errorMessage(), "Couldn't update login items: The disk is full");
    EXPECT_TRUE(t->noteLabel()->isVisible());
    EXPECT_EQ(t->noteLabel()->text(), "Couldn't update login items: The disk is full");
    EXPECT_EQ(t->noteLabel()->palette().color(QPalette::WindowText), RevizUvera::error().dark());
    // A refresh leaves the message; the next flip clears it first.
    t->refresh();
    EXPECT_TRUE(t->errorMessage().has_value());
    items.failure.reset();
    flip(t);
    EXPECT_FALSE(t->errorMessage().has_value());
    EXPECT_TRUE(t->toggle()->isOn());
    EXPECT_FALSE(t->noteLabel()->isVisible());
}

TEST_F(LaunchAtLoginToggleTest, TheAutostartEntryInATemporaryConfigFolder) {
    QTemporaryDir config;
    const QString folder = XdgAutostartLoginItems::autostartDirectory({{"XDG_CONFIG_HOME", config.path()}});
    XdgAutostartLoginItems autostart(folder, "/usr/bin/wobblefen");
    LaunchAtLoginToggle* t = toggle(autostart);
    EXPECT_FALSE(t->toggle()->isOn());
    flip(t);
    EXPECT_TRUE(QFile::exists(config.path() + "/autostart/wobblefen.desktop"));
    EXPECT_TRUE(t->toggle()->isOn());
    flip(t);
    EXPECT_FALSE(QFile::exists(config.path() + "/autostart/wobblefen.desktop"));
    EXPECT_FALSE(t->toggle()->isOn());

    // A folder that cannot be written: the reason is shown and the switch stays off.
    QTemporaryDir blocked;
    QFile blocker(blocked.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItems unwritable(blocked.path() + "/autostart", "/usr/bin/wobblefen");
    LaunchAtLoginToggle* failing = toggle(unwritable);
    flip(failing);
    EXPECT_FALSE(failing->toggle()->isOn());
    ASSERT_TRUE(failing->errorMessage().has_value());
    EXPECT_TRUE(failing->errorMessage()->startsWith("Couldn't update login items: "));
    EXPECT_GT(failing->errorMessage()->size(), LaunchAtLoginToggle::kErrorPrefix.size());
}

} // namespace
} // namespace wobblefen::test
