// The Connections page's calendar row against the real Evolution Data Server on a private session
// bus with a fresh profile (the eds wrapper): asking, withdrawing and giving access again.
#include "SettingsViewFixture.h"

#include "platform/linux/EdsCalendarProvider.h"
#include "ui/kit/StatusPill.h"
#include "ui/settings/ConnectionsSettingsPage.h"

namespace wobblefen::test {
namespace {

class ConnectionsEdsTest : public SettingsViewTest {
protected:
    bool shown(const QString& name) const {
        QWidget* widget = view().findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(view().currentPage());
    }
};

TEST_F(ConnectionsEdsTest, AllowAccessOnAFreshProfileShowsAllowedAndTheSyncSwitch) {
    VovCoordinatorDependencies services = dependencies();
    services.calendar = std::make_shared<EdsCalendarProvider>(dir.path());
    coordinator = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
    open();
    view().setSelectedCategory(SettingsCategory::connections);
    settle();
    ASSERT_TRUE(shown("calendarNotAllowedPill"));
    EXPECT_FALSE(shown("calendarSyncToggle"));

    press("calendarAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("calendarAllowedPill"); }, 10000)) << "never allowed";
    EXPECT_TRUE(shown("calendarSyncToggle"));
    EXPECT_FALSE(shown("calendarAllowButton"));
    EXPECT_FALSE(shown("remindersAllowedPill")) << "asked for events only";

    press("calendarManageButton");
    EXPECT_TRUE(shown("calendarNotAllowedPill"));
    EXPECT_FALSE(shown("calendarSyncToggle"));
    press("calendarAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("calendarAllowedPill"); }, 10000));
}

} // namespace
} // namespace wobblefen::test
