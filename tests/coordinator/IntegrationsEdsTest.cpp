// The calendar access request and the calendar tick against the real Evolution Data Server on a
// private session bus with a fresh profile (the eds wrapper).
#include "IntegrationsFixture.h"

#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/SituationSnapshot.h"
#include "support/EdsStore.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class IntegrationsEdsTest : public IntegrationsTest {
protected:
    // The titles under a path without their stamps, sorted.
    static QStringList titles(VovCoordinator& coordinator, const QString& path) {
        QStringList out;
        for (const ReferenceItem& item : coordinator.reference().items(path))
            out << item.title.section(QStringLiteral(" \u2014 "), 0, 0);
        out.sort();
        return out;
    }

    EdsStore store;
};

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
    EXPECT_TRUE(items.first().title.contains(QStringLiteral("Lab meeting")))
        << items.first().title.toStdString();
}

// Work's calendar and task list lose their backend for good. What Personal no longer holds leaves
// reference memory at the next tick all the same, so a completed reminder is no longer due in the
// situation the model sees; Work's items stay, and every sync names Work's lists instead of "ok".
TEST_F(IntegrationsEdsTest, AListThatStaysUnreadableKeepsOnlyItsOwnItems) {
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\n"
                                      "DTSTART:20260306T150000Z\r\nDTEND:20260306T160000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\n"
                                         "DUE:20260306T090000Z\r\nEND:VTODO\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:milk\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\n");
    const auto workCalendar = store.addSource("Work", CalendarEntity::events);
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20260306T080000Z\r\n"
              "DTEND:20260306T081500Z\r\nEND:VEVENT\r\n",
              workCalendar.get());
    const auto workTasks = store.addSource("Work", CalendarEntity::reminders);
    store.add(CalendarEntity::reminders,
              "BEGIN:VTODO\r\nUID:form\r\nSUMMARY:Submit form\r\nDUE:20260306T100000Z\r\nEND:VTODO\r\n",
              workTasks.get());

    auto coordinator = make({}, false);
    runTask(coordinator->requestCalendarAccess());
    runTask(coordinator->requestRemindersAccess());
    coordinator->settings().update([](VovSettings& s) {
        s.calendarSyncEnabled = true;
        s.remindersSyncEnabled = true;
    });
    const QDateTime start = clock->now();
    runTask(coordinator->pollOnce(start));
    ASSERT_EQ(coordinator->calendarStatus().lastStatus, QStringLiteral("ok"));
    ASSERT_EQ(titles(*coordinator, CalendarSyncLogic::eventsPath()),
              (QStringList{QStringLiteral("Review"), QStringLiteral("Standup")}));
    ASSERT_EQ(
        titles(*coordinator, CalendarSyncLogic::remindersPath()),
        (QStringList{QStringLiteral("Buy milk"), QStringLiteral("Pay rent"), QStringLiteral("Submit form")}));
    ASSERT_TRUE(runTask(coordinator->buildSituation()).summary.contains(QStringLiteral("Pay rent")));

    store.setBackend(workCalendar.get(), CalendarEntity::events, kMissingBackend);
    store.setBackend(workTasks.get(), CalendarEntity::reminders, kMissingBackend);
    store.modify(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\n"
                                            "DUE:20260306T090000Z\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n");
    store.remove(CalendarEntity::reminders, "milk");
    store.remove(CalendarEntity::events, "review");

    for (const qint64 hours : {1, 24, 7 * 24, 30 * 24}) {
        SCOPED_TRACE(hours);
        clock->set(start.addSecs(hours * 3600));
        runTask(coordinator->pollOnce(clock->now()));
        const CalendarSyncState& state = coordinator->calendarStatus();
        EXPECT_EQ(state.lastSyncAt, clock->now());
        EXPECT_NE(state.lastStatus, QStringLiteral("ok"));
        const QStringList errors = state.lastError.value_or(QString()).split(QStringLiteral("; "));
        EXPECT_EQ(errors.size(), 2) << errors.join(u'|').toStdString();
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("calendar \"Work\" could not be read: ")))
            << errors.first().toStdString();
        EXPECT_TRUE(errors.last().startsWith(QStringLiteral("task list \"Work\" could not be read: ")))
            << errors.last().toStdString();

        EXPECT_EQ(titles(*coordinator, CalendarSyncLogic::eventsPath()),
                  QStringList{QStringLiteral("Standup")});
        EXPECT_EQ(titles(*coordinator, CalendarSyncLogic::remindersPath()),
                  QStringList{QStringLiteral("Submit form")});
        QStringList due;
        for (const ReferenceItem& item : CalendarSyncLogic::dueReminders(
                 coordinator->reference().items(CalendarSyncLogic::remindersPath()), clock->now(), 48, 3))
            due << item.title.section(QStringLiteral(" \u2014 "), 0, 0);
        EXPECT_EQ(due, QStringList{QStringLiteral("Submit form")});
        const QString situation = runTask(coordinator->buildSituation()).summary;
        EXPECT_FALSE(situation.contains(QStringLiteral("Pay rent"))) << situation.toStdString();
        EXPECT_TRUE(situation.contains(QStringLiteral("Submit form"))) << situation.toStdString();
    }
}
