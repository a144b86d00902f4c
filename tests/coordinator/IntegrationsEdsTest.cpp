// The calendar access request and the calendar tick against the real Evolution Data Server on a
// private session bus with a fresh profile (the eds wrapper).
#include "IntegrationsFixture.h"

#include "actions/ProposalManager.h"
#include "chat/ChatHistoryStore.h"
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

// Proposals at the edges of the years the calendar holds, confirmed through the desktop's store in
// the user's own zone, behind UTC and ahead of it: one whose time lies in the years 1 to 3000 there
// is saved and told to the minute (in the C locale, whose short time has seconds, and in the year
// 1, when Santiago kept local mean time, 04:42:45 behind UTC); one outside them is refused alike
// for events and reminders.
TEST_F(IntegrationsEdsTest, ProposalsAtTheYearsEdgesAreJudgedWhereTheUserIs) {
    using Kind = RuleProposal::Kind;
    struct Case {
        const char* zone;
        Kind kind;
        const char* when; // without an offset: the user's local time
        const char* told;
    };
    const char* refused = "That didn't work: the calendar holds dates from the year 1 to 3000 only";
    const Case cases[] = {
        {"America/Santiago", Kind::calendarEvent, "3000-12-31T23:30:00-03:00",
         "Added 'Edge' to your calendar for 31 Dec 3000, 23:30."},
        {"America/Santiago", Kind::reminder, "3000-12-31T23:00:00-03:00",
         "Added reminder 'Edge' due 31 Dec 3000, 23:00."},
        {"America/Santiago", Kind::calendarEvent, "3001-01-01T00:00:00-03:00", refused},
        {"America/Santiago", Kind::reminder, "3001-01-01T00:00:00-03:00", refused},
        {"America/Santiago", Kind::reminder, "0001-01-01T10:00:00Z",
         "Added reminder 'Edge' due 1 Jan 0001, 05:17."},
        {"America/Santiago", Kind::calendarEvent, "0001-01-01T10:00:00Z",
         "Added 'Edge' to your calendar for 1 Jan 0001, 05:17."},
        {"America/Santiago", Kind::calendarEvent, "0001-01-01T03:00:00Z", refused},
        {"America/Santiago", Kind::reminder, "0001-01-01T03:00:00Z", refused},
        {"Europe/Berlin", Kind::calendarEvent, "3000-12-31T23:30:00Z", refused},
        {"Europe/Berlin", Kind::reminder, "3000-12-31T23:30:00Z", refused},
        {"Europe/Berlin", Kind::reminder, "3000-12-31T22:59:00Z",
         "Added reminder 'Edge' due 31 Dec 3000, 23:59."},
        {"Europe/Berlin", Kind::calendarEvent, "0001-01-01T00:30:00",
         "Added 'Edge' to your calendar for 1 Jan 0001, 00:30."},
        {"Europe/Berlin", Kind::reminder, "0001-01-01T00:30:00",
         "Added reminder 'Edge' due 1 Jan 0001, 00:30."},
    };
    struct CLocale {
        CLocale() { QLocale::setDefault(QLocale::c()); }
        ~CLocale() { QLocale::setDefault(pinned); }
        QLocale pinned;
    } const cLocale;
    auto coordinator = make({}, false);
    runTask(coordinator->requestCalendarAccess());
    runTask(coordinator->requestRemindersAccess());
    int number = 0;
    for (const Case& c : cases) {
        const ScopedTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.when);
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(c.when), Qt::ISODate);
        RuleProposal proposal;
        proposal.id = QUuid::createUuid();
        proposal.proposalId = QStringLiteral("edge-%1").arg(++number);
        proposal.kind = c.kind;
        proposal.name = QStringLiteral("Edge");
        proposal.createdAt = clock->now();
        if (c.kind == Kind::calendarEvent)
            proposal.payload =
                ProposedCalendarEvent{QStringLiteral("Edge"), when, std::nullopt, std::nullopt, std::nullopt};
        else
            proposal.payload = ProposedReminder{QStringLiteral("Edge"), when, std::nullopt};
        coordinator->proposals().registerProposal(proposal);
        runTask(coordinator->confirmProposal(proposal.proposalId));
        const QList<ChatMessage> messages = coordinator->history().messages();
        EXPECT_EQ(messages.isEmpty() ? QString() : messages.last().text, QString::fromLatin1(c.told));
    }
}
