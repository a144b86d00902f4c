// The calendar access request and the calendar tick against the real Evolution Data Server on a
// private session bus with a fresh profile (the eds wrapper).
#include "IntegrationsFixture.h"

#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class IntegrationsEdsTest : public IntegrationsTest {};

} // namespace

TEST_F(IntegrationsEdsTest, ConsentThenTheTickCopiesTheDesktopsEvents) {
    auto coordinator = make({}, false);
    coordinator->refresh();
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::notRequested);

    runTask(coordinator->requestCalendarAccess());
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::granted);
    EXPECT_EQ(coordinator->remindersPermission(), PermissionState::notRequested);

    CalendarEventDTO event;
    event.title = QStringLiteral("Lab meeting");
    event.startDate = at("2026-03-06T10:00:00Z");
    runTask(coordinator->calendar().saveEvent(event));
    coordinator->settings().update([](VovSettings& s) { s.calendarSyncEnabled = true; });
    runTask(coordinator->pollOnce(clock->now()));

    EXPECT_EQ(coordinator->calendarStatus().lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(coordinator->calendarStatus().lastSyncAt, clock->now());
    const QList<ReferenceItem> items = coordinator->reference().items(CalendarSyncLogic::eventsPath());
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items.first().title.contains(QStringLiteral("Lab meeting"))) << items.first().title.toStdString();
}
