#include "integrations/CalendarService.h"

#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/ReferenceTestPrinters.h"
#include "platform/CalendarStoreError.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::runTask;

namespace {

const QString kFile = QStringLiteral("calendar.json");
const QDateTime kNow = at("2025-03-07T09:30:00Z");

CalendarEventDTO event(const QString& title, const char* start) {
    return {QStringLiteral("id-") + title, title,        at(start), std::nullopt,
            QStringLiteral("Personal"),    std::nullopt, false};
}

ReminderDTO reminder(const QString& title, bool completed = false) {
    return {QStringLiteral("id-") + title, title,        std::nullopt,
            QStringLiteral("Home"),        std::nullopt, completed};
}

// A synced item's title: the name and its start or due minute in the user's zone.
QString titled(const QString& name, const char* when) {
    return name + QStringLiteral(" \u2014 ") + CalendarSyncLogic::stamp(at(when), false);
}

class CalendarServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<CalendarService> makeService() {
        return std::make_unique<CalendarService>(dir.path(), provider);
    }

    test::TempDataDir dir;
    test::LogCapture log;
    std::shared_ptr<test::FakeCalendarProvider> provider = std::make_shared<test::FakeCalendarProvider>();
    std::shared_ptr<ReferenceMemoryStore> reference = std::make_shared<ReferenceMemoryStore>(std::nullopt);
};

TEST_F(CalendarServiceTest, StartsNeverSyncedFromNoFileAnEmptyObjectOrOneOfTheWrongShape) {
    const CalendarSyncState initial;
    EXPECT_EQ(initial.lastStatus, QStringLiteral("never synced"));
    for (const QByteArray& content :
         {QByteArray(), QByteArray("{}"), QByteArray("{\"eventCount\": \"three\"}"), QByteArray("[1, 2]"),
          QByteArray("{\"lastSyncAt\": \"yesterday\"}")}) {
        SCOPED_TRACE(content.toStdString());
        test::TempDataDir fresh;
        if (!content.isNull())
            fresh.write(kFile, content);
        const CalendarService service(fresh.path(), provider);
        EXPECT_EQ(service.state(), initial);
        for (int interval : {0, 1, 60, 100000})
            EXPECT_TRUE(service.syncDue(kNow, interval));
        const bool setAside = content.size() > 2;
        EXPECT_EQ(fresh.entries().size(), content.isNull() ? 0 : 1) << "nothing written at start";
        EXPECT_EQ(fresh.exists(kFile), !content.isNull() && !setAside);
    }
    // Keys read as written; a missing one takes its default.
    dir.write(kFile,
              R"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "partial", "reminderCount": 4})");
    const auto service = makeService();
    EXPECT_EQ(service->state(),
              (CalendarSyncState{at("2025-03-07T09:00:00Z"), QStringLiteral("partial"), std::nullopt, 0, 4}));
    EXPECT_FALSE(service->syncDue(kNow, 31));
    EXPECT_TRUE(service->syncDue(kNow, 30));
}

TEST_F(CalendarServiceTest, StatusCountsAndErrorTexts) {
    struct Case {
        const char* label;
        bool events, reminders;                      // what the sync includes
        PermissionState eventAccess, reminderAccess; // what the store answers
        int storedEvents;                            // events in the store
        std::optional<QString> eventFailure, reminderFailure;
        const char* status;
        std::optional<QString> error;
        qint64 eventCount, reminderCount;
    };
    using P = PermissionState;
    const QString both = QStringLiteral("calendar access not granted; reminders access not granted");
    const Case cases[] = {
        {"events only granted",
         true,
         true,
         P::granted,
         P::notRequested,
         3,
         {},
         {},
         "partial",
         QStringLiteral("reminders access not granted"),
         3,
         0},
        {"nothing granted", true, true, P::notRequested, P::denied, 3, {}, {}, "failed", both, 0, 0},
        {"granted but empty",
         true,
         true,
         P::granted,
         P::denied,
         0,
         {},
         {},
         "failed",
         QStringLiteral("reminders access not granted"),
         0,
         0},
        {"both kinds off", false, false, P::denied, P::denied, 3, {}, {}, "ok", std::nullopt, 0, 0},
        {"all well", true, true, P::granted, P::granted, 2, {}, {}, "ok", std::nullopt, 2, 2},
        {"events fail, reminders go on",
         true,
         true,
         P::granted,
         P::granted,
         2,
         QStringLiteral("store gone"),
         {},
         "partial",
         QStringLiteral("events: store gone"),
         0,
         2},
        {"both fail", true, true, P::granted, P::granted, 2, QStringLiteral("a"), QStringLiteral("b"),
         "failed", QStringLiteral("events: a; reminders: b"), 0, 0},
        {"a kind not included is not asked",
         false,
         true,
         P::denied,
         P::granted,
         2,
         {},
         {},
         "ok",
         std::nullopt,
         0,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDataDir caseDir;
        auto store = std::make_shared<test::FakeCalendarProvider>();
        store->access = {{CalendarEntity::events, c.eventAccess},
                         {CalendarEntity::reminders, c.reminderAccess}};
        for (int i = 0; i < c.storedEvents; ++i)
            store->events << event(QString::number(i), "2025-03-08T10:00:00Z");
        store->reminders = {reminder(QStringLiteral("open")), reminder(QStringLiteral("also open")),
                            reminder(QStringLiteral("done"), true)};
        store->failEvents = c.eventFailure;
        store->failReminders = c.reminderFailure;
        CalendarService service(caseDir.path(), store);

        const CalendarSyncState state = runTask(
            service.sync(kNow, c.events, c.reminders, std::make_shared<ReferenceMemoryStore>(std::nullopt)));
        const CalendarSyncState expected{kNow, QString::fromLatin1(c.status), c.error, c.eventCount,
                                         c.reminderCount};
        EXPECT_EQ(state, expected);
        EXPECT_EQ(service.state(), expected);
        EXPECT_EQ(CalendarService(caseDir.path(), store).state(), expected) << "written to calendar.json";
        EXPECT_FALSE(service.syncDue(kNow.addSecs(59), 1));
        EXPECT_EQ(store->accessRequests, QList<CalendarEntity>()) << "a sync never asks for access";
    }
}

TEST_F(CalendarServiceTest, SyncWritesItemsAndASecondSyncReplacesThemInPlace) {
    provider->events = {event(QStringLiteral("Dentist"), "2025-03-07T14:00:00Z"),
                        event(QStringLiteral("Choir"), "2025-03-10T18:00:00Z")};
    provider->reminders = {reminder(QStringLiteral("Call back")), reminder(QStringLiteral("Paid"), true)};
    auto service = makeService();
    runTask(service->sync(kNow, true, true, reference));
    ASSERT_EQ(provider->eventFetches.size(), 1);
    EXPECT_EQ(provider->eventFetches.first(), std::pair(kNow, kNow.addSecs(1209600)));

    const QList<ReferenceItem> firstEvents = reference->items(QStringLiteral("calendar.events"));
    ASSERT_EQ(firstEvents.size(), 2);
    EXPECT_EQ(firstEvents,
              (QList<ReferenceItem>{
                  [&] {
                      ReferenceItem dentist = CalendarSyncLogic::eventItem(provider->events.at(0), kNow);
                      dentist.id = firstEvents.at(0).id;
                      return dentist;
                  }(),
                  [&] {
                      ReferenceItem choir = CalendarSyncLogic::eventItem(provider->events.at(1), kNow);
                      choir.id = firstEvents.at(1).id;
                      return choir;
                  }(),
              }));
    const QList<ReferenceItem> firstReminders = reference->items(QStringLiteral("calendar.reminders"));
    ASSERT_EQ(firstReminders.size(), 1) << "completed reminders are not written";
    EXPECT_EQ(firstReminders.first().title, QStringLiteral("Call back"));

    // The same event again (same title and start minute) is the same item, updated.
    const QDateTime later = kNow.addSecs(3600);
    provider->events[0].notes = QStringLiteral("bring forms");
    runTask(service->sync(later, true, false, reference));
    const QList<ReferenceItem> events = reference->items(QStringLiteral("calendar.events"));
    ASSERT_EQ(events.size(), 2);
    const auto dentist = std::find_if(events.cbegin(), events.cend(), [](const ReferenceItem& i) {
        return i.title.startsWith(QStringLiteral("Dentist"));
    });
    ASSERT_NE(dentist, events.cend());
    EXPECT_EQ(dentist->id, firstEvents.at(0).id);
    EXPECT_EQ(dentist->createdAt, kNow);
    EXPECT_EQ(dentist->updatedAt, later);
    EXPECT_EQ(dentist->details.at(QStringLiteral("notes")), JSONValue(QStringLiteral("bring forms")));
    EXPECT_EQ(service->state().eventCount, 2);
    EXPECT_EQ(service->state().reminderCount, 0);

    // Reminders only: the events are not counted, their items stay.
    runTask(service->sync(later.addSecs(60), false, true, reference));
    EXPECT_EQ(service->state().eventCount, 0);
    EXPECT_EQ(service->state().reminderCount, 1);
    EXPECT_EQ(reference->items(QStringLiteral("calendar.events")).size(), 2);
    EXPECT_EQ(provider->eventFetches.size(), 2);
}

TEST_F(CalendarServiceTest, StateFileAndAFailedWrite) {
    auto service = makeService();
    runTask(service->sync(kNow, false, true, reference));
    EXPECT_EQ(dir.read(kFile), QByteArray("{\n    \"eventCount\": 0,\n    \"lastStatus\": \"ok\",\n"
                                          "    \"lastSyncAt\": \"2025-03-07T09:30:00Z\",\n"
                                          "    \"reminderCount\": 0\n}\n"));

    // A folder where the file should be: the write fails, is logged, and the state stays.
    QFile::remove(dir.file(kFile));
    ASSERT_TRUE(QDir(dir.path()).mkdir(kFile));
    provider->access[CalendarEntity::events] = PermissionState::denied;
    const CalendarSyncState state = runTask(service->sync(kNow.addSecs(60), true, false, reference));
    EXPECT_EQ(service->state(), state);
    EXPECT_EQ(state.lastError, QStringLiteral("calendar access not granted"));
    ASSERT_EQ(log.count(QStringLiteral("rurez: failed to persist calendar state: ")), 1)
        << log.lines().join(u'\n').toStdString();

    // Without a folder nothing is read or written.
    CalendarService memoryOnly(std::nullopt, provider);
    runTask(memoryOnly.sync(kNow, false, false, reference));
    EXPECT_EQ(memoryOnly.state().lastStatus, QStringLiteral("ok"));
}

TEST_F(CalendarServiceTest, AccessAndSavesGoStraightToTheStore) {
    auto service = makeService();
    provider->access[CalendarEntity::reminders] = PermissionState::denied;
    EXPECT_EQ(service->authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_EQ(service->authorizationStatus(CalendarEntity::reminders), PermissionState::denied);
    provider->grantsRequests = false;
    EXPECT_FALSE(runTask(service->requestAccess(CalendarEntity::events)));
    EXPECT_EQ(provider->accessRequests, QList<CalendarEntity>{CalendarEntity::events});

    // No access check and no sync around a save.
    const CalendarEventDTO dentist = event(QStringLiteral("Dentist"), "2025-03-07T14:00:00Z");
    runTask(service->saveEvent(dentist));
    runTask(service->saveReminder(reminder(QStringLiteral("Call"))));
    EXPECT_EQ(provider->savedEvents, QList<CalendarEventDTO>{dentist});
    EXPECT_EQ(provider->savedReminders.size(), 1);
    EXPECT_TRUE(provider->eventFetches.isEmpty());
    EXPECT_EQ(service->state(), CalendarSyncState());

    provider->refuseSaves = QStringLiteral("calendar is read-only");
    try {
        runTask(service->saveEvent(dentist));
        ADD_FAILURE() << "the refusal was not passed on";
    } catch (const CalendarStoreError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("calendar is read-only"));
    }
}

// What the store no longer holds leaves reference memory: a completed or deleted reminder, an
// event deleted or moved within the window read. What the fetch could not have seen stays: past
// events, events beyond the window, items other writers filed under the same paths.
TEST_F(CalendarServiceTest, ASyncRetiresWhatTheStoreNoLongerHolds) {
    const QDateTime monday = at("2025-03-03T09:30:00Z");
    const auto dueReminder = [](const QString& title, const char* due) {
        ReminderDTO r = reminder(title);
        r.dueDate = at(due);
        return r;
    };
    const auto ending = [](CalendarEventDTO e, const char* end) {
        e.endDate = at(end);
        return e;
    };
    provider->reminders = {dueReminder(QStringLiteral("Pay rent"), "2025-03-04T09:00:00Z"),
                           dueReminder(QStringLiteral("Call mom"), "2025-03-05T09:00:00Z"),
                           dueReminder(QStringLiteral("Submit form"), "2025-03-06T09:00:00Z"),
                           reminder(QStringLiteral("Water plants"))};
    provider->events = {
        event(QStringLiteral("Lunch"), "2025-03-04T12:00:00Z"), // past by Friday
        event(QStringLiteral("Review"), "2025-03-07T15:00:00Z"),
        event(QStringLiteral("Gym"), "2025-03-08T07:00:00Z"),
        ending(event(QStringLiteral("Offsite"), "2025-03-06T08:00:00Z"), "2025-03-08T17:00:00Z"),
        ending(event(QStringLiteral("Conference"), "2025-03-06T08:00:00Z"), "2025-03-07T18:00:00Z"),
    };
    auto service = makeService();
    runTask(service->sync(monday, true, true, reference));
    // Items the sync did not write, under the same paths, and an event beyond Friday's window (a
    // sync made while the clock ran ahead).
    ReferenceItem flight =
        CalendarSyncLogic::eventItem(event(QStringLiteral("Flight"), "2025-03-09T06:00:00Z"), monday);
    flight.source = QStringLiteral("user");
    ReferenceItem errand = CalendarSyncLogic::reminderItem(reminder(QStringLiteral("Errand")), monday);
    errand.source = QStringLiteral("chat");
    reference->upsertItems(
        {flight, errand,
         CalendarSyncLogic::eventItem(event(QStringLiteral("Retreat"), "2025-03-25T09:00:00Z"), monday)});
    ASSERT_EQ(reference->items(CalendarSyncLogic::eventsPath()).size(), 7);
    ASSERT_EQ(reference->items(CalendarSyncLogic::remindersPath()).size(), 5);

    // By Friday three reminders were done (one still comes back marked so), one is new, the
    // review moved to 17:00, the gym and the offsite (under way) were deleted.
    provider->reminders = {dueReminder(QStringLiteral("Pay rent"), "2025-03-04T09:00:00Z"),
                           reminder(QStringLiteral("Water plants")),
                           dueReminder(QStringLiteral("Dentist"), "2025-03-07T11:30:00Z")};
    provider->reminders[0].isCompleted = true;
    provider->events = {
        event(QStringLiteral("Review"), "2025-03-07T17:00:00Z"),
        ending(event(QStringLiteral("Conference"), "2025-03-06T08:00:00Z"), "2025-03-07T18:00:00Z"),
    };
    const CalendarSyncState state = runTask(service->sync(kNow, true, true, reference));
    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));

    QStringList due;
    for (const ReferenceItem& item : CalendarSyncLogic::dueReminders(reference->allItems(), kNow, 48, 3))
        due << item.title;
    EXPECT_EQ(due, QStringList{titled(QStringLiteral("Dentist"), "2025-03-07T11:30:00Z")});
    QStringList reminders;
    for (const ReferenceItem& item : reference->items(CalendarSyncLogic::remindersPath()))
        reminders << item.title;
    reminders.sort();
    EXPECT_EQ(reminders, (QStringList{titled(QStringLiteral("Dentist"), "2025-03-07T11:30:00Z"),
                                      QStringLiteral("Errand"), QStringLiteral("Water plants")}));

    QStringList events;
    for (const ReferenceItem& item : reference->items(CalendarSyncLogic::eventsPath()))
        events << item.title;
    events.sort();
    EXPECT_EQ(events, (QStringList{titled(QStringLiteral("Conference"), "2025-03-06T08:00:00Z"),
                                   titled(QStringLiteral("Flight"), "2025-03-09T06:00:00Z"),
                                   titled(QStringLiteral("Lunch"), "2025-03-04T12:00:00Z"),
                                   titled(QStringLiteral("Retreat"), "2025-03-25T09:00:00Z"),
                                   titled(QStringLiteral("Review"), "2025-03-07T17:00:00Z")}));
    const QList<ReferenceItem> today =
        CalendarSyncLogic::todaysEvents(reference->allItems(), kNow, QTimeZone::utc());
    ASSERT_EQ(today.size(), 1) << "the moved review shows once";
}

// Only a successful fetch retires anything, and only of its own kind.
TEST_F(CalendarServiceTest, NothingIsRetiredWithoutASuccessfulFetchOfThatKind) {
    struct Case {
        const char* label;
        bool events, reminders;
        PermissionState eventAccess;
        std::optional<QString> eventFailure, reminderFailure;
        qsizetype eventsLeft, remindersLeft;
    };
    using P = PermissionState;
    const Case cases[] = {
        {"events fail", true, true, P::granted, QStringLiteral("store gone"), {}, 2, 0},
        {"reminders fail", true, true, P::granted, {}, QStringLiteral("store gone"), 0, 2},
        {"events not granted", true, true, P::denied, {}, {}, 2, 0},
        {"events not included", false, true, P::granted, {}, {}, 2, 0},
        {"reminders not included", true, false, P::granted, {}, {}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<test::FakeCalendarProvider>();
        store->events = {event(QStringLiteral("A"), "2025-03-08T10:00:00Z"),
                         event(QStringLiteral("B"), "2025-03-09T10:00:00Z")};
        store->reminders = {reminder(QStringLiteral("a")), reminder(QStringLiteral("b"))};
        auto memory = std::make_shared<ReferenceMemoryStore>(std::nullopt);
        CalendarService service(std::nullopt, store);
        runTask(service.sync(kNow, true, true, memory));

        // Both kinds emptied at the source.
        store->events.clear();
        store->reminders.clear();
        store->access[CalendarEntity::events] = c.eventAccess;
        store->failEvents = c.eventFailure;
        store->failReminders = c.reminderFailure;
        runTask(service.sync(kNow.addSecs(3600), c.events, c.reminders, memory));
        EXPECT_EQ(memory->items(CalendarSyncLogic::eventsPath()).size(), c.eventsLeft);
        EXPECT_EQ(memory->items(CalendarSyncLogic::remindersPath()).size(), c.remindersLeft);
    }
}

// A calendar or task list that cannot be read keeps its items, for as long as it stays unread, and
// the state names it at every sync; the lists that were read retire what they no longer hold.
TEST_F(CalendarServiceTest, ItemsAreRetiredByListAndAnUnreadListIsNamed) {
    const auto eventOf = [](const char* list, const QString& title, const char* start) {
        CalendarEventDTO e = event(title, start);
        e.calendarName = QString::fromLatin1(list);
        return e;
    };
    const auto reminderOf = [](const char* list, const QString& title) {
        ReminderDTO r = reminder(title);
        r.listName = QString::fromLatin1(list);
        return r;
    };
    provider->events = {event(QStringLiteral("Review"), "2025-03-08T10:00:00Z"),
                        eventOf("Work", QStringLiteral("Standup"), "2025-03-08T09:00:00Z"),
                        eventOf("Team", QStringLiteral("Shared"), "2025-03-08T12:00:00Z")};
    provider->reminders = {reminder(QStringLiteral("Buy milk")), reminderOf("Work", QStringLiteral("Form")),
                           reminderOf("Team", QStringLiteral("Plan"))};
    auto service = makeService();
    runTask(service->sync(kNow, true, true, reference));
    const auto names = [&](const QString& path) {
        QStringList out;
        for (const ReferenceItem& item : reference->items(path))
            out << item.title.section(QStringLiteral(" \u2014 "), 0, 0);
        out.sort();
        return out;
    };
    ASSERT_EQ(names(CalendarSyncLogic::eventsPath()).size(), 3);
    ASSERT_EQ(names(CalendarSyncLogic::remindersPath()).size(), 3);

    // Everything gone from the store; Work and Team cannot be read (Team without a message).
    provider->events.clear();
    provider->reminders.clear();
    provider->unreadEventLists = {{QStringLiteral("Work"), QStringLiteral("Unable to connect")},
                                  {QStringLiteral("Team"), QString()}};
    provider->unreadReminderLists = {{QStringLiteral("Work"), QStringLiteral("Backend gone")},
                                     {QStringLiteral("Team"), QStringLiteral("Backend gone")}};
    for (const int hours : {1, 2}) {
        SCOPED_TRACE(hours);
        const CalendarSyncState state =
            runTask(service->sync(kNow.addSecs(hours * 3600), true, true, reference));
        EXPECT_EQ(names(CalendarSyncLogic::eventsPath()),
                  (QStringList{QStringLiteral("Shared"), QStringLiteral("Standup")}));
        EXPECT_EQ(names(CalendarSyncLogic::remindersPath()),
                  (QStringList{QStringLiteral("Form"), QStringLiteral("Plan")}));
        EXPECT_EQ(state.lastStatus, QStringLiteral("failed")) << "nothing was read";
        EXPECT_EQ(state.lastError, QStringLiteral("calendar \"Work\" could not be read: Unable to connect; "
                                                  "calendar \"Team\" could not be read; "
                                                  "task list \"Work\" could not be read: Backend gone; "
                                                  "task list \"Team\" could not be read: Backend gone"));
        EXPECT_EQ(makeService()->state(), state) << "written to calendar.json";
    }

    // With something read, the sync is partial; once Work reads again, what it no longer holds goes.
    provider->reminders = {reminder(QStringLiteral("Call mom"))};
    provider->unreadEventLists = {{QStringLiteral("Team"), QString()}};
    provider->unreadReminderLists.clear();
    const CalendarSyncState state = runTask(service->sync(kNow.addSecs(3 * 3600), true, true, reference));
    EXPECT_EQ(state.lastStatus, QStringLiteral("partial"));
    EXPECT_EQ(state.lastError, QStringLiteral("calendar \"Team\" could not be read"));
    EXPECT_EQ(names(CalendarSyncLogic::eventsPath()), QStringList{QStringLiteral("Shared")});
    EXPECT_EQ(names(CalendarSyncLogic::remindersPath()), QStringList{QStringLiteral("Call mom")});
}

// The retired items go in the same write as the new ones.
TEST_F(CalendarServiceTest, RetiringAndAddingAreOneWrite) {
    provider->events = {event(QStringLiteral("Review"), "2025-03-07T15:00:00Z")};
    auto onDisk = std::make_shared<ReferenceMemoryStore>(dir.path());
    CalendarService service(std::nullopt, provider);
    runTask(service.sync(kNow, true, false, onDisk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onDisk->isWriting(); }));

    test::FileWriteCounter writes(dir.path(), QStringLiteral("reference.json"));
    provider->events = {event(QStringLiteral("Review"), "2025-03-07T17:00:00Z")};
    runTask(service.sync(kNow.addSecs(60), true, false, onDisk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onDisk->isWriting(); }));
    EXPECT_EQ(writes.count(), 1);
    const QList<ReferenceItem> stored =
        ReferenceMemoryStore(dir.path()).items(CalendarSyncLogic::eventsPath());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().title, titled(QStringLiteral("Review"), "2025-03-07T17:00:00Z"));
}

// A fetch that began before another one of its kind was applied knows less than reference memory
// does: the event saved and synced meanwhile stays.
TEST_F(CalendarServiceTest, AnOlderFetchAppliedLastRetiresNothing) {
    provider->events = {event(QStringLiteral("Review"), "2025-03-07T15:00:00Z")};
    auto service = makeService();
    provider->holdEventFetches = true;
    QCoro::Task<CalendarSyncState> slow = service->sync(kNow, true, false, reference);
    ASSERT_EQ(provider->eventFetches.size(), 1);

    provider->holdEventFetches = false;
    runTask(service->saveEvent(event(QStringLiteral("Dentist"), "2025-03-07T14:00:00Z")));
    runTask(service->sync(kNow.addSecs(5), true, false, reference));
    ASSERT_EQ(reference->items(CalendarSyncLogic::eventsPath()).size(), 2);

    provider->releaseEventFetches();
    runTask(std::move(slow));
    EXPECT_EQ(reference->items(CalendarSyncLogic::eventsPath()).size(), 2);

    // The next fetch is the newest again and retires as usual.
    provider->events.removeFirst();
    runTask(service->sync(kNow.addSecs(60), true, false, reference));
    const QList<ReferenceItem> left = reference->items(CalendarSyncLogic::eventsPath());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().title, titled(QStringLiteral("Dentist"), "2025-03-07T14:00:00Z"));
}

} // namespace
