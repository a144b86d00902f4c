// The permissions step against the desktop's real calendar store: Evolution Data Server on a
// private session bus with a fresh profile.
#include "StoresSetupCoordinator.h"

#include "platform/linux/EdsCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"
#include "ui/setup/SetupAssistantView.h"
#include "ui/setup/SetupPermissionsStep.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

TEST(SetupAssistantEds, RequestForCalendarShowsTheCheckMark) {
    TempDataDir dir;
    FakeClock clock;
    StoresSetupCoordinator coordinator(dir.path(), std::make_shared<EdsCalendarProvider>(dir.path()), clock);
    SetupAssistantView view(
        coordinator, [] {}, [] {});
    view.show();
    view.setStep(SetupAssistantView::Step::permissions);
    auto* step = static_cast<SetupPermissionsStep*>(view.page(SetupAssistantView::Step::permissions));
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.refreshes > 0; }, 2000));
    EXPECT_FALSE(step->calendarStatus()->isGranted());

    QAbstractButton* request = view.findChild<QAbstractButton*>("setupRequestButton_events");
    ASSERT_TRUE(request && request->isVisibleTo(&view));
    QTest::mouseClick(request, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return step->calendarStatus()->isGranted(); }, 15000));
    EXPECT_FALSE(request->isVisibleTo(&view));
    // Only the kind asked for.
    EXPECT_FALSE(step->remindersStatus()->isGranted());
    EXPECT_FALSE(coordinator.settingsSnapshot().calendarSyncEnabled);
}

} // namespace
} // namespace wobblefen::test
