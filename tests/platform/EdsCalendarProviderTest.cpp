// Against the real Evolution Data Server on a private session bus with a fresh profile (the eds
// wrapper): its "Personal" calendar and task list are the defaults.
#include "platform/linux/EdsCalendarProvider.h"

#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"

#include "platform/CalendarStoreError.h"
#include "platform/linux/EdsCalendarItems.h"

#include "support/EdsStore.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::EdsCalendarItems;
using wobblefen::test::at;
using wobblefen::test::runTask;

using wobblefen::test::EdsStore;
using wobblefen::test::kMissingBackend;

namespace {

// Without an offset, local time. Qt reads and writes no year before the first in ISO form:
// "0000-" is the year before it, as iCalendar counts.
QDateTime local(const char* text) {
    const QByteArray iso(text);
    if (iso.startsWith("0000-"))
        return local(QByteArray(iso).replace(0, 4, "0001").constData()).addYears(-1);
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

std::string utcText(const std::optional<QDateTime>& instant) {
    if (!instant)
        return "none";
    const QDateTime utc = instant->toUTC();
    if (utc.date().year() < 1)
        return "0000-" + utc.addYears(1).toString(Qt::ISODate).mid(5).toStdString();
    return utc.toString(Qt::ISODate).toStdString();
}

class EdsCalendarProviderTest : public ::testing::Test {
protected:
    // A provider the user has already agreed to for both kinds.
    std::unique_ptr<EdsCalendarProvider> consentedProvider() {
        auto provider = std::make_unique<EdsCalendarProvider>(dir.path());
        EXPECT_TRUE(runTask(provider->requestAccess(CalendarEntity::events)));
        EXPECT_TRUE(runTask(provider->requestAccess(CalendarEntity::reminders)));
        return provider;
    }

    test::TempDataDir dir;
    test::LogCapture log;
    EdsStore store;
};

TEST_F(EdsCalendarProviderTest, AccessIsConsentPlusAStoreThatOpens) {
    EdsCalendarProvider provider(dir.path());
    for (CalendarEntity kind : {CalendarEntity::events, CalendarEntity::reminders})
        EXPECT_EQ(provider.authorizationStatus(kind), PermissionState::notRequested);
    EXPECT_THROW(runTask(provider.fetchEvents(at("2025-03-01T00:00:00Z"), at("2025-03-02T00:00:00Z"))),
                 CalendarStoreError)
        << "nothing is read before the user agreed";
    EXPECT_FALSE(dir.exists(QStringLiteral("calendar-access.json")));

    EXPECT_TRUE(runTask(provider.requestAccess(CalendarEntity::events)));
    EXPECT_EQ(provider.authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_EQ(provider.authorizationStatus(CalendarEntity::reminders), PermissionState::notRequested);
    const QString file = dir.file(QStringLiteral("calendar-access.json"));
    const auto byAnyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                          QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                          QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(file) & byAnyone, QFile::ReadOwner | QFile::WriteOwner) << "owner only";

    // The consent outlives the provider; the next one checks it with the store before it shows it.
    EdsCalendarProvider next(dir.path());
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::events), PermissionState::checking);
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::reminders), PermissionState::notRequested);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return next.authorizationStatus(CalendarEntity::events) == PermissionState::granted; }, 10000));

    // A default task list that does not open: consent given, access denied, the store's message logged.
    const auto broken = store.addSource("Broken", CalendarEntity::reminders, kMissingBackend);
    e_source_registry_set_default_task_list(store.registry(), broken.get());
    EXPECT_FALSE(runTask(next.requestAccess(CalendarEntity::reminders)));
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::reminders), PermissionState::denied);
    ASSERT_EQ(log.count(QStringLiteral("rurez: calendar store access request failed: ")), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_THROW(runTask(next.fetchIncompleteReminders()), CalendarStoreError);
    EXPECT_EQ(EdsCalendarProvider(dir.path()).authorizationStatus(CalendarEntity::reminders),
              PermissionState::checking)
        << "consent is what is kept; whether the store opens is learnt again";
}

TEST_F(EdsCalendarProviderTest, WithdrawnConsentIsDeniedAndKeptUntilGivenAgain) {
    const auto provider = consentedProvider();
    provider->withdrawAccess(CalendarEntity::events);
    EXPECT_EQ(provider->authorizationStatus(CalendarEntity::events), PermissionState::denied);
    EXPECT_EQ(provider->authorizationStatus(CalendarEntity::reminders), PermissionState::granted);
    EXPECT_THROW(runTask(provider->fetchEvents(at("2025-03-01T00:00:00Z"), at("2025-03-02T00:00:00Z"))),
                 CalendarStoreError);
    EXPECT_THROW(runTask(provider->saveEvent(CalendarEventDTO{QString(), QStringLiteral("Nope"),
                                                              at("2025-03-01T10:00:00Z"), std::nullopt,
                                                              std::nullopt, std::nullopt, false})),
                 CalendarStoreError);
    EXPECT_TRUE(store.stored(CalendarEntity::events).isEmpty()) << "nothing written once withdrawn";

    // Withdrawn is not the same as never asked, also for the next run.
    EdsCalendarProvider next(dir.path());
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::events), PermissionState::denied);
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::reminders), PermissionState::checking);

    EXPECT_TRUE(runTask(next.requestAccess(CalendarEntity::events)));
    EXPECT_EQ(next.authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_NO_THROW(runTask(next.fetchEvents(at("2025-03-01T00:00:00Z"), at("2025-03-02T00:00:00Z"))));
    EXPECT_EQ(EdsCalendarProvider(dir.path()).authorizationStatus(CalendarEntity::events),
              PermissionState::checking);
}

TEST_F(EdsCalendarProviderTest, SavedEventsReadBackFromTheDefaultCalendar) {
    const auto provider = consentedProvider();
    runTask(provider->saveEvent(
        CalendarEventDTO{QStringLiteral("ignored"), QStringLiteral("Dentist"), at("2025-03-07T14:00:00Z"),
                         std::nullopt, QStringLiteral("Elsewhere"), QStringLiteral("bring forms"), false}));
    runTask(provider->saveEvent(CalendarEventDTO{QString(), QStringLiteral("Conference"),
                                                 at("2025-03-09T10:00:00Z"), std::nullopt, std::nullopt,
                                                 std::nullopt, true}));

    const auto events =
        runTask(provider->fetchEvents(at("2025-03-07T00:00:00Z"), at("2025-03-14T00:00:00Z"))).items;
    ASSERT_EQ(events.size(), 2);
    const CalendarEventDTO& dentist = events.at(0);
    EXPECT_EQ(dentist.title, QStringLiteral("Dentist"));
    EXPECT_EQ(dentist.startDate, at("2025-03-07T14:00:00Z"));
    EXPECT_EQ(dentist.endDate, at("2025-03-07T15:00:00Z"));
    EXPECT_EQ(dentist.calendarName, QStringLiteral("Personal"));
    EXPECT_EQ(dentist.notes, QStringLiteral("bring forms"));
    EXPECT_FALSE(dentist.isAllDay);
    EXPECT_NE(dentist.id, QStringLiteral("ignored"));

    const CalendarEventDTO& conference = events.at(1);
    EXPECT_TRUE(conference.isAllDay);
    EXPECT_EQ(conference.startDate, local("2025-03-09T00:00:00"));
    EXPECT_EQ(conference.endDate, local("2025-03-10T00:00:00"));
    const QString stored = store.stored(CalendarEntity::events).join(u'\n');
    EXPECT_TRUE(stored.contains(QStringLiteral("DTSTART;VALUE=DATE:20250309"))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("DTEND;VALUE=DATE:20250310"))) << stored.toStdString();
}

// The calendar holds the years 1 to 3000 where the user is, on either side of UTC: Santiago behind
// it, Berlin and Tokyo ahead, each on local mean time in the year 1 (Santiago -04:42:45, Berlin
// +00:53:28, Tokyo +09:18:59). Events and reminders inside them are saved and read back (a reminder
// to the minute, an all-day event as its local day), whatever year their UTC time falls in; those
// outside are refused, and access stands.
TEST_F(EdsCalendarProviderTest, TheYearsHeldAreTheUsersOwnOnSave) {
    enum class Kind { event, allDay, reminder };
    struct Case {
        const char* zone;
        Kind kind;
        const char* when;    // without an offset: the user's local time
        const char* readsAs; // none: refused
    };
    const Case cases[] = {
        {"America/Santiago", Kind::event, "3000-12-31T23:30:00-03:00", "3001-01-01T02:30:00Z"},
        {"America/Santiago", Kind::reminder, "3000-12-31T23:00:00-03:00", "3001-01-01T02:00:00Z"},
        {"America/Santiago", Kind::allDay, "3000-12-31T12:00:00", "3000-12-31T03:00:00Z"},
        {"America/Santiago", Kind::event, "3001-01-01T00:00:00-03:00", nullptr},
        {"America/Santiago", Kind::reminder, "3001-01-01T00:00:00-03:00", nullptr},
        {"America/Santiago", Kind::event, "0001-01-01T10:00:00Z", "0001-01-01T10:00:00Z"},
        {"America/Santiago", Kind::reminder, "0001-01-01T10:00:00Z", "0001-01-01T09:59:45Z"}, // 05:17
        {"America/Santiago", Kind::reminder, "0001-01-01T04:42:45Z", "0001-01-01T04:42:45Z"}, // 00:00
        {"America/Santiago", Kind::event, "0001-01-01T04:42:44Z", nullptr},
        {"America/Santiago", Kind::reminder, "0001-01-01T03:00:00Z", nullptr},
        {"America/Santiago", Kind::allDay, "0001-01-01T03:00:00Z", nullptr},
        {"Europe/Berlin", Kind::event, "3000-12-31T23:30:00Z", nullptr},
        {"Europe/Berlin", Kind::reminder, "3000-12-31T23:30:00Z", nullptr},
        {"Europe/Berlin", Kind::event, "3000-12-31T22:30:00Z", "3000-12-31T22:30:00Z"},
        {"Europe/Berlin", Kind::allDay, "3000-12-31T22:30:00Z", "3000-12-30T23:00:00Z"},
        {"Europe/Berlin", Kind::reminder, "0001-01-01T00:30:00", "0000-12-31T23:36:32Z"},
        {"Europe/Berlin", Kind::event, "0001-01-01T00:30:00", "0000-12-31T23:36:32Z"},
        {"Europe/Berlin", Kind::allDay, "0001-01-01T12:00:00", "0000-12-31T23:06:32Z"},
        {"Europe/Berlin", Kind::event, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"Europe/Berlin", Kind::event, "0000-12-31T23:06:31Z", nullptr},
        {"Asia/Tokyo", Kind::event, "3000-12-31T14:30:00Z", "3000-12-31T14:30:00Z"},
        {"Asia/Tokyo", Kind::reminder, "3000-12-31T15:30:00Z", nullptr},
        {"Asia/Tokyo", Kind::reminder, "0001-01-01T05:00:00", "0000-12-31T19:41:01Z"},
        {"Asia/Tokyo", Kind::event, "0001-01-01T05:00:00", "0000-12-31T19:41:01Z"},
    };
    const auto provider = consentedProvider();
    const std::string refused = "the calendar holds dates from the year 1 to 3000 only";
    int number = 0;
    for (const Case& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.when);
        const QString title = QStringLiteral("case-%1").arg(++number);
        const QDateTime when = local(c.when);
        ASSERT_TRUE(when.isValid());
        std::string outcome = "saved";
        try {
            if (c.kind == Kind::reminder)
                runTask(provider->saveReminder(
                    ReminderDTO{QString(), title, when, std::nullopt, std::nullopt, false}));
            else
                runTask(
                    provider->saveEvent(CalendarEventDTO{QString(), title, when, std::nullopt, std::nullopt,
                                                         std::nullopt, c.kind == Kind::allDay}));
        } catch (const CalendarStoreError& e) {
            outcome = e.description().toStdString();
        }
        EXPECT_EQ(outcome, c.readsAs ? "saved" : refused);
        // What the store holds, read as the store hands it over: the events of the early years, which
        // it expands no occurrences of, from its text.
        std::optional<QDateTime> read;
        if (c.kind == Kind::reminder) {
            for (const ReminderDTO& r : runTask(provider->fetchIncompleteReminders()).items)
                if (r.title == title)
                    read = r.dueDate;
        } else {
            for (const QString& text : store.stored(CalendarEntity::events)) {
                if (!text.contains(QStringLiteral("SUMMARY:") + title + QStringLiteral("\r\n")))
                    continue;
                GObjectPtr<ICalComponent> event(i_cal_component_new_from_string(text.toUtf8().constData()));
                GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(event.get()));
                GObjectPtr<ICalTime> end(i_cal_component_get_dtend(event.get()));
                if (const auto dto = eventOccurrence(event.get(), start.get(), end.get(), QString()))
                    read = dto->startDate;
            }
        }
        EXPECT_EQ(utcText(read), c.readsAs ? c.readsAs : "none");
    }
    // The year 3000's last evening behind UTC is in the store's window of the year 3001 in UTC.
    {
        const test::ScopedTimeZone santiago("America/Santiago");
        const auto events =
            runTask(provider->fetchEvents(at("3000-12-31T12:00:00Z"), at("3001-01-02T00:00:00Z"))).items;
        QStringList found;
        for (const CalendarEventDTO& e : events)
            found << e.title + u' ' + e.startDate.toUTC().toString(Qt::ISODate) + u' ' +
                         (e.endDate ? e.endDate->toUTC().toString(Qt::ISODate) : QStringLiteral("none"));
        found.sort();
        // An hour, or less to the close of the year 3000; its last day whole.
        EXPECT_EQ(found.join(u'\n').toStdString(), "case-1 3001-01-01T02:30:00Z 3001-01-01T03:00:00Z\n"
                                                   "case-14 3000-12-31T22:30:00Z 3000-12-31T23:00:00Z\n"
                                                   "case-15 3000-12-31T03:00:00Z 3001-01-01T03:00:00Z\n"
                                                   "case-21 3000-12-31T14:30:00Z 3000-12-31T15:00:00Z\n"
                                                   "case-3 3000-12-31T03:00:00Z 3001-01-01T03:00:00Z");
    }
    EXPECT_EQ(provider->authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_EQ(provider->authorizationStatus(CalendarEntity::reminders), PermissionState::granted);
}

// Items another program stored at the years' edges, read where the user is: one whose time or day
// lies in the years 1 to 3000 there reads as that time, whatever its year in UTC or its form; one
// outside them is not read at all, so no year before 1 is ever shown.
TEST_F(EdsCalendarProviderTest, TheYearsHeldAreTheUsersOwnOnRead) {
    struct Case {
        const char* zone;
        const char* due;
        const char* readsAs; // none: no due date
    };
    const Case cases[] = {
        {"America/Santiago", "DUE:30001231T233000", "3001-01-01T02:30:00Z"},
        {"America/Santiago", "DUE;TZID=America/Santiago:30001231T233000", "3001-01-01T02:30:00Z"},
        {"America/Santiago", "DUE:30010101T010000Z", "3001-01-01T01:00:00Z"},
        {"America/Santiago", "DUE:30010101T030000Z", "none"},
        {"America/Santiago", "DUE:00010101T010000Z", "none"},
        {"America/Santiago", "DUE:00010101T044245Z", "0001-01-01T04:42:45Z"},
        {"America/Santiago", "DUE;VALUE=DATE:00010101", "0001-01-01T04:42:45Z"},
        {"Europe/Berlin", "DUE:30001231T233000Z", "none"},
        {"Europe/Berlin", "DUE:30001231T225959Z", "3000-12-31T22:59:59Z"},
        {"Europe/Berlin", "DUE;VALUE=DATE:30010101", "none"},
        {"Europe/Berlin", "DUE;VALUE=DATE:00010101", "0000-12-31T23:06:32Z"},
        {"Europe/Berlin", "DUE:00001231T233000Z", "0000-12-31T23:30:00Z"},
        {"Europe/Berlin", "DUE:00001231T230000Z", "none"},
    };
    const auto provider = consentedProvider();
    int number = 0;
    for (const Case& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.due);
        const QString uid = QStringLiteral("case-%1").arg(++number);
        store.add(CalendarEntity::reminders,
                  (QStringLiteral("BEGIN:VTODO\r\nUID:%1\r\nSUMMARY:%1\r\n%2\r\nEND:VTODO\r\n")
                       .arg(uid, QString::fromLatin1(c.due)))
                      .toUtf8()
                      .constData());
        std::string read = "missing";
        for (const ReminderDTO& r : runTask(provider->fetchIncompleteReminders()).items)
            if (r.title == uid)
                read = utcText(r.dueDate);
        EXPECT_EQ(read, c.readsAs);
    }
    // Events alike: the year 3000's close read in Berlin, where it is already 3001, is no event.
    const test::ScopedTimeZone berlin("Europe/Berlin");
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:late\r\nSUMMARY:Late\r\nDTSTART:30001231T230000Z\r\n"
              "DTEND:30001231T233000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:early\r\nSUMMARY:Early\r\nDTSTART:30001231T220000Z\r\n"
              "DTEND:30001231T230000Z\r\nEND:VEVENT\r\n");
    QStringList titles;
    for (const CalendarEventDTO& e :
         runTask(provider->fetchEvents(at("3000-12-31T00:00:00Z"), at("3001-01-01T12:00:00Z"))).items)
        titles << e.title + u' ' +
                      (e.endDate ? e.endDate->toUTC().toString(Qt::ISODate) : QStringLiteral("none"));
    EXPECT_EQ(titles.join(u'\n').toStdString(), "Early 3000-12-31T23:00:00Z");
}

// Santiago springs forward at midnight: that day's local midnight does not exist, so an all-day
// event on it starts at the day's first hour, and saves back as that day.
TEST_F(EdsCalendarProviderTest, AnAllDayEventOnADayThatSkipsMidnight) {
    const test::ScopedTimeZone santiago("America/Santiago");
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:spring\r\nSUMMARY:Spring\r\n"
                                      "DTSTART;VALUE=DATE:20240908\r\nDTEND;VALUE=DATE:20240909\r\n"
                                      "END:VEVENT\r\n");
    const auto provider = consentedProvider();
    const auto events =
        runTask(provider->fetchEvents(at("2024-09-07T12:00:00Z"), at("2024-09-10T00:00:00Z"))).items;
    const auto spring = std::find_if(events.cbegin(), events.cend(),
                                     [](const auto& e) { return e.title == QStringLiteral("Spring"); });
    ASSERT_NE(spring, events.cend());
    EXPECT_TRUE(spring->isAllDay);
    EXPECT_EQ(spring->startDate, at("2024-09-08T04:00:00Z")) << "01:00, summer time";
    EXPECT_EQ(spring->endDate, at("2024-09-09T03:00:00Z"));

    CalendarEventDTO again = *spring;
    again.title = QStringLiteral("Again");
    runTask(provider->saveEvent(again));
    const QString stored = store.stored(CalendarEntity::events).join(u'\n');
    const qsizetype summary = stored.indexOf(QStringLiteral("SUMMARY:Again"));
    ASSERT_GE(summary, 0) << stored.toStdString();
    const QString saved = stored.mid(stored.lastIndexOf(QStringLiteral("BEGIN:VEVENT"), summary));
    EXPECT_TRUE(saved.contains(QStringLiteral("DTSTART;VALUE=DATE:20240908\r\n"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("DTEND;VALUE=DATE:20240909\r\n"))) << saved.toStdString();
}

// Local times the clock skips or repeats, as another calendar program stores them: with the zone
// named (the store knows it), floating, and whole days, in zones that skip midnight (Santiago,
// Havana, Beirut ahead of UTC) or 02:00 (Berlin, New York). A skipped time counts with the offset
// before the skip and a repeated one is its first occurrence, as iCalendar has it; what the app
// saves of it reads back as the same instant.
TEST_F(EdsCalendarProviderTest, TimesTheClockSkipsOrRepeatsReadAsICalendarHasThem) {
    struct Case {
        const char* zone;
        const char* start; // DUE of a task, or DTSTART of an event
        const char* end;   // DTEND of an event; none for a task
        const char* startsAt;
        const char* endsAt;
    };
    const Case cases[] = {
        // Santiago: 2026-09-06 00:00 becomes 01:00 (-04 to -03); 2026-04-04 23:00-24:00 happens twice.
        {"America/Santiago", "DUE;TZID=America/Santiago:20260906T000000", nullptr, "2026-09-06T04:00:00Z"},
        {"America/Santiago", "DUE;TZID=America/Santiago:20260906T003000", nullptr, "2026-09-06T04:30:00Z"},
        {"America/Santiago", "DUE:20260906T003000", nullptr, "2026-09-06T04:30:00Z"},
        {"America/Santiago", "DUE;TZID=America/Santiago:20260905T233000", nullptr, "2026-09-06T03:30:00Z"},
        {"America/Santiago", "DUE;TZID=America/Santiago:20260404T233000", nullptr, "2026-04-05T02:30:00Z"},
        {"America/Santiago", "DUE:20260404T233000", nullptr, "2026-04-05T02:30:00Z"},
        {"America/Santiago", "DUE;VALUE=DATE:20260906", nullptr, "2026-09-06T04:00:00Z"},
        {"America/Santiago", "DTSTART;TZID=America/Santiago:20260906T000000",
         "DTEND;TZID=America/Santiago:20260906T013000", "2026-09-06T04:00:00Z", "2026-09-06T04:30:00Z"},
        {"America/Santiago", "DTSTART:20260906T003000", "DTEND:20260906T020000", "2026-09-06T04:30:00Z",
         "2026-09-06T05:00:00Z"},
        {"America/Santiago", "DTSTART;TZID=America/Santiago:20260404T233000",
         "DTEND;TZID=America/Santiago:20260405T000000", "2026-04-05T02:30:00Z", "2026-04-05T04:00:00Z"},
        {"America/Santiago", "DTSTART:20260404T233000", "DTEND:20260404T234500", "2026-04-05T02:30:00Z",
         "2026-04-05T02:45:00Z"},
        {"America/Santiago", "DTSTART;VALUE=DATE:20260905", "DTEND;VALUE=DATE:20260906",
         "2026-09-05T04:00:00Z", "2026-09-06T04:00:00Z"},
        // Havana: 2026-03-08 00:00 becomes 01:00; 2026-11-01 00:00-01:00 happens twice.
        {"America/Havana", "DTSTART;VALUE=DATE:20261101", "DTEND;VALUE=DATE:20261102", "2026-11-01T04:00:00Z",
         "2026-11-02T05:00:00Z"},
        {"America/Havana", "DUE;VALUE=DATE:20261101", nullptr, "2026-11-01T04:00:00Z"},
        {"America/Havana", "DUE;TZID=America/Havana:20261101T003000", nullptr, "2026-11-01T04:30:00Z"},
        {"America/Havana", "DTSTART:20261101T003000", "DTEND:20261101T013000", "2026-11-01T04:30:00Z",
         "2026-11-01T06:30:00Z"},
        {"America/Havana", "DUE:20260308T000000", nullptr, "2026-03-08T05:00:00Z"},
        // Beirut, ahead of UTC: 2026-03-29 00:00 becomes 01:00; 2026-10-24 23:00-24:00 happens twice.
        {"Asia/Beirut", "DUE;TZID=Asia/Beirut:20260329T000000", nullptr, "2026-03-28T22:00:00Z"},
        {"Asia/Beirut", "DUE:20260329T003000", nullptr, "2026-03-28T22:30:00Z"},
        {"Asia/Beirut", "DUE:20261024T233000", nullptr, "2026-10-24T20:30:00Z"},
        {"Asia/Beirut", "DTSTART;TZID=Asia/Beirut:20261024T233000", "DTEND;TZID=Asia/Beirut:20261025T003000",
         "2026-10-24T20:30:00Z", "2026-10-24T22:30:00Z"},
        {"Asia/Beirut", "DTSTART;VALUE=DATE:20260329", "DTEND;VALUE=DATE:20260330", "2026-03-28T22:00:00Z",
         "2026-03-29T21:00:00Z"},
        // Berlin: 2026-03-29 02:00 becomes 03:00; 2026-10-25 02:00-03:00 happens twice.
        {"Europe/Berlin", "DUE;TZID=Europe/Berlin:20260329T023000", nullptr, "2026-03-29T01:30:00Z"},
        {"Europe/Berlin", "DUE:20261025T023000", nullptr, "2026-10-25T00:30:00Z"},
        {"Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20261025T023000",
         "DTEND;TZID=Europe/Berlin:20261025T033000", "2026-10-25T00:30:00Z", "2026-10-25T02:30:00Z"},
        {"Europe/Berlin", "DTSTART:20260329T023000", "DTEND:20260329T040000", "2026-03-29T01:30:00Z",
         "2026-03-29T02:00:00Z"},
        // Another zone than the user's: Santiago's skipped midnight read in Berlin.
        {"Europe/Berlin", "DUE;TZID=America/Santiago:20260906T000000", nullptr, "2026-09-06T04:00:00Z"},
        // New York: 2026-03-08 02:00 becomes 03:00; 2026-11-01 01:00-02:00 happens twice.
        {"America/New_York", "DUE;TZID=America/New_York:20260308T023000", nullptr, "2026-03-08T07:30:00Z"},
        {"America/New_York", "DUE:20261101T013000", nullptr, "2026-11-01T05:30:00Z"},
        {"America/New_York", "DTSTART;TZID=America/New_York:20261101T013000",
         "DTEND;TZID=America/New_York:20261101T020000", "2026-11-01T05:30:00Z", "2026-11-01T07:00:00Z"},
    };
    const auto provider = consentedProvider();
    int number = 0;
    for (const Case& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        const QString uid = QStringLiteral("case-%1").arg(++number);
        const QDateTime startsAt = at(c.startsAt);
        SCOPED_TRACE(std::string(c.zone) + " " + c.start);
        if (!c.end) {
            store.add(CalendarEntity::reminders,
                      (QStringLiteral("BEGIN:VTODO\r\nUID:%1\r\nSUMMARY:%1\r\n%2\r\nEND:VTODO\r\n")
                           .arg(uid, QString::fromLatin1(c.start)))
                          .toUtf8()
                          .constData());
            const auto dueOf = [&](const QString& title) -> std::string {
                for (const ReminderDTO& r : runTask(provider->fetchIncompleteReminders()).items)
                    if (r.title == title)
                        return r.dueDate ? r.dueDate->toUTC().toString(Qt::ISODate).toStdString() : "none";
                return "missing";
            };
            EXPECT_EQ(dueOf(uid), c.startsAt);
            // Saved again (to the minute, in local time), it reads as the same instant.
            runTask(provider->saveReminder(ReminderDTO{QString(), uid + QStringLiteral(" again"), startsAt,
                                                       std::nullopt, std::nullopt, false}));
            EXPECT_EQ(dueOf(uid + QStringLiteral(" again")), c.startsAt);
            continue;
        }
        store.add(CalendarEntity::events,
                  (QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nSUMMARY:%1\r\n%2\r\n%3\r\nEND:VEVENT\r\n")
                       .arg(uid, QString::fromLatin1(c.start), QString::fromLatin1(c.end)))
                      .toUtf8()
                      .constData());
        const auto timesOf = [&](const QString& title) -> std::string {
            for (const CalendarEventDTO& e :
                 runTask(provider->fetchEvents(startsAt.addDays(-2), startsAt.addDays(2))).items)
                if (e.title == title)
                    return e.startDate.toUTC().toString(Qt::ISODate).toStdString() + " " +
                           (e.endDate ? e.endDate->toUTC().toString(Qt::ISODate).toStdString() : "none");
            return "missing";
        };
        const std::string expected = std::string(c.startsAt) + " " + c.endsAt;
        EXPECT_EQ(timesOf(uid), expected);
        const bool allDay = QByteArray(c.start).contains("VALUE=DATE");
        runTask(provider->saveEvent(CalendarEventDTO{QString(), uid + QStringLiteral(" again"), startsAt,
                                                     at(c.endsAt), std::nullopt, std::nullopt, allDay}));
        EXPECT_EQ(timesOf(uid + QStringLiteral(" again")), expected);
    }
}

TEST_F(EdsCalendarProviderTest, RecurringUntitledAndOtherCalendarsEvents) {
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Choir\r\n"
                                      "DTSTART;TZID=Europe/Berlin:20250303T190000\r\n"
                                      "DTEND;TZID=Europe/Berlin:20250303T210000\r\n"
                                      "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:blank\r\nDTSTART:20250305T080000Z\r\nEND:VEVENT\r\n");
    const auto work = store.addSource("Work", CalendarEntity::events);
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20250304T080000Z\r\n"
              "DTEND:20250304T081500Z\r\nEND:VEVENT\r\n",
              work.get());

    const auto provider = consentedProvider();
    // Three weeks from Monday 1 March: three choir evenings.
    const auto fetched =
        runTask(provider->fetchEvents(at("2025-03-01T00:00:00Z"), at("2025-03-22T00:00:00Z")));
    const QList<CalendarEventDTO>& events = fetched.items;
    // A fresh profile also has the birthdays calendar of the address book.
    EXPECT_TRUE(fetched.readLists.contains(QStringLiteral("Personal")));
    EXPECT_TRUE(fetched.readLists.contains(QStringLiteral("Work")));
    EXPECT_TRUE(fetched.complete());
    QStringList choir;
    for (const CalendarEventDTO& e : events) {
        if (e.title == QStringLiteral("Choir")) {
            choir << e.startDate.toUTC().toString(Qt::ISODate);
            EXPECT_EQ(e.endDate, e.startDate.addSecs(7200));
            EXPECT_TRUE(e.id.startsWith(QStringLiteral("weekly/"))) << e.id.toStdString();
        }
    }
    EXPECT_EQ(choir,
              (QStringList{QStringLiteral("2025-03-03T18:00:00Z"), QStringLiteral("2025-03-10T18:00:00Z"),
                           QStringLiteral("2025-03-17T18:00:00Z")}));
    const auto find = [&](const QString& title) {
        return std::find_if(events.cbegin(), events.cend(), [&](const auto& e) { return e.title == title; });
    };
    ASSERT_NE(find(QStringLiteral("(untitled event)")), events.cend());
    EXPECT_EQ(find(QStringLiteral("(untitled event)"))->id, QStringLiteral("blank"));
    ASSERT_NE(find(QStringLiteral("Standup")), events.cend());
    EXPECT_EQ(find(QStringLiteral("Standup"))->calendarName, QStringLiteral("Work"));

    // Saves land in the default calendar, never in the other one.
    runTask(
        provider->saveEvent(CalendarEventDTO{QString(), QStringLiteral("Lunch"), at("2025-03-06T11:00:00Z"),
                                             std::nullopt, QStringLiteral("Work"), std::nullopt, false}));
    EXPECT_TRUE(store.stored(CalendarEntity::events).join(u'\n').contains(QStringLiteral("SUMMARY:Lunch")));
    EXPECT_FALSE(
        store.stored(CalendarEntity::events, work.get()).join(u'\n').contains(QStringLiteral("Lunch")));
}

TEST_F(EdsCalendarProviderTest, RemindersSavedToTheMinuteAndOnlyOpenOnesRead) {
    const auto provider = consentedProvider();
    runTask(provider->saveReminder(ReminderDTO{QString(), QStringLiteral("Call back"),
                                               local("2025-03-07T14:37:45"), QStringLiteral("Elsewhere"),
                                               QStringLiteral("about the lease"), true}));
    runTask(provider->saveReminder(
        ReminderDTO{QString(), QStringLiteral("Someday"), std::nullopt, std::nullopt, std::nullopt, false}));
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:done\r\nSUMMARY:Done\r\nSTATUS:COMPLETED\r\n"
                                         "COMPLETED:20250301T100000Z\r\nEND:VTODO\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:nameless\r\nEND:VTODO\r\n");
    // Due in the hour the local clock skips, as another program may write it.
    store.add(CalendarEntity::reminders,
              "BEGIN:VTODO\r\nUID:spring\r\nSUMMARY:Spring\r\nDUE:20250330T023000\r\nEND:VTODO\r\n");

    const QString stored = store.stored(CalendarEntity::reminders).join(u'\n');
    EXPECT_TRUE(stored.contains(QStringLiteral("DUE:20250307T143700\r\n"))) << stored.toStdString();

    auto reminders = runTask(provider->fetchIncompleteReminders()).items;
    std::sort(reminders.begin(), reminders.end(),
              [](const auto& a, const auto& b) { return a.title < b.title; });
    ASSERT_EQ(reminders.size(), 4);
    EXPECT_EQ(reminders.at(0).title, QStringLiteral("(untitled reminder)"));
    EXPECT_EQ(reminders.at(0).id, QStringLiteral("nameless"));
    const ReminderDTO& call = reminders.at(1);
    EXPECT_EQ(call.title, QStringLiteral("Call back"));
    EXPECT_EQ(call.dueDate, local("2025-03-07T14:37:00"));
    EXPECT_EQ(call.listName, QStringLiteral("Personal"));
    EXPECT_EQ(call.notes, QStringLiteral("about the lease"));
    EXPECT_FALSE(call.isCompleted);
    EXPECT_FALSE(reminders.at(2).dueDate);
    EXPECT_EQ(reminders.at(3).dueDate, at("2025-03-30T01:30:00Z")) << "03:30 summer time";
}

TEST_F(EdsCalendarProviderTest, SyncIntoReferenceMemoryKeepsItemsAcrossSyncs) {
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\nDTSTART:20250308T090000Z\r\n"
              "DTEND:20250308T100000Z\r\nDESCRIPTION:room 4\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\n"
                                         "DUE:20250309T120000\r\nEND:VTODO\r\n");
    const std::shared_ptr<EdsCalendarProvider> provider = consentedProvider();
    CalendarService service(dir.path(), provider);
    const auto reference = std::make_shared<ReferenceMemoryStore>(dir.path());
    const QDateTime now = at("2025-03-07T09:30:00Z");

    const CalendarSyncState first = runTask(service.sync(now, true, true, reference));
    EXPECT_EQ(first, (CalendarSyncState{now, QStringLiteral("ok"), std::nullopt, 1, 1}));
    const auto events = reference->items(CalendarSyncLogic::eventsPath());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().title, QStringLiteral("Review \u2014 2025-03-08 10:00"));
    EXPECT_EQ(events.first().summary, QStringLiteral("Mar 8, 2025, 10:00 AM \u00b7 Personal"));
    EXPECT_EQ(events.first().details.at(QStringLiteral("eventID")), JSONValue(QStringLiteral("review")));
    EXPECT_EQ(events.first().details.at(QStringLiteral("endAt")),
              JSONValue(QStringLiteral("2025-03-08T10:00:00Z")));
    EXPECT_EQ(events.first().details.at(QStringLiteral("notes")), JSONValue(QStringLiteral("room 4")));
    const auto reminders = reference->items(CalendarSyncLogic::remindersPath());
    ASSERT_EQ(reminders.size(), 1);
    EXPECT_EQ(reminders.first().title, QStringLiteral("Pay rent \u2014 2025-03-09 12:00"));
    EXPECT_EQ(reminders.first().details.at(QStringLiteral("dueAt")),
              JSONValue(QStringLiteral("2025-03-09T11:00:00Z")));
    EXPECT_EQ(reminders.first().details.at(QStringLiteral("list")), JSONValue(QStringLiteral("Personal")));

    const QDateTime later = now.addSecs(3600);
    runTask(service.sync(later, true, true, reference));
    const auto again = reference->items(CalendarSyncLogic::eventsPath());
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first().id, events.first().id);
    EXPECT_EQ(again.first().createdAt, now);
    EXPECT_EQ(again.first().updatedAt, later);
    EXPECT_EQ(reference->items(CalendarSyncLogic::remindersPath()).first().id, reminders.first().id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reference->isWriting(); }, 10000));
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).allItems(), reference->allItems())
        << "written to reference.json";
}

// What the desktop's store no longer holds leaves reference memory at the next sync: a deleted
// event, one moved to another hour and a completed reminder. An event under way since before the
// sync is still in the store's window and stays.
TEST_F(EdsCalendarProviderTest, ASyncRetiresWhatTheStoreNoLongerHolds) {
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\nDTSTART:20250307T150000Z\r\n"
              "DTEND:20250307T160000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:gym\r\nSUMMARY:Gym\r\nDTSTART:20250308T070000Z\r\n"
                                      "DTEND:20250308T080000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:offsite\r\nSUMMARY:Offsite\r\n"
                                      "DTSTART:20250306T080000Z\r\nDTEND:20250308T170000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\n"
                                         "DUE:20250309T120000\r\nEND:VTODO\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:call\r\nSUMMARY:Call mom\r\nEND:VTODO\r\n");
    const std::shared_ptr<EdsCalendarProvider> provider = consentedProvider();
    CalendarService service(dir.path(), provider);
    const auto reference = std::make_shared<ReferenceMemoryStore>(std::nullopt);
    const QDateTime now = at("2025-03-07T09:30:00Z");
    const auto titles = [&](const QString& path) {
        QStringList out;
        for (const ReferenceItem& item : reference->items(path))
            out << item.title;
        out.sort();
        return out;
    };
    const auto titled = [](const char* name, const char* start) -> QString {
        return QString::fromLatin1(name) + QStringLiteral(" \u2014 ") +
               CalendarSyncLogic::stamp(at(start), false);
    };

    runTask(service.sync(now, true, true, reference));
    EXPECT_EQ(titles(CalendarSyncLogic::eventsPath()),
              (QStringList{titled("Gym", "2025-03-08T07:00:00Z"), titled("Offsite", "2025-03-06T08:00:00Z"),
                           titled("Review", "2025-03-07T15:00:00Z")}));
    EXPECT_EQ(reference->items(CalendarSyncLogic::remindersPath()).size(), 2);

    store.remove(CalendarEntity::events, "gym");
    store.modify(CalendarEntity::events,
                 "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\n"
                 "DTSTART:20250307T170000Z\r\nDTEND:20250307T180000Z\r\nEND:VEVENT\r\n");
    store.modify(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\n"
                                            "DUE:20250309T120000\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n");
    const CalendarSyncState state = runTask(service.sync(now.addSecs(3600), true, true, reference));
    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(
        titles(CalendarSyncLogic::eventsPath()),
        (QStringList{titled("Offsite", "2025-03-06T08:00:00Z"), titled("Review", "2025-03-07T17:00:00Z")}));
    EXPECT_EQ(titles(CalendarSyncLogic::remindersPath()), QStringList{QStringLiteral("Call mom")});
}

} // namespace

namespace {

// A calendar or task list that cannot be opened at the next sync (its backend is gone) still holds
// its items: they stay in reference memory, and the state names the list; the lists that were read
// retire what they no longer hold. Once the list reads again, its own items retire as well.
TEST_F(EdsCalendarProviderTest, AListThatFailsToOpenKeepsItsItems) {
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\n"
                                      "DTSTART:20250308T090000Z\r\nDTEND:20250308T100000Z\r\nEND:VEVENT\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:rent\r\nSUMMARY:Pay rent\r\nEND:VTODO\r\n");
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:milk\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\n");
    const auto workCalendar = store.addSource("Work", CalendarEntity::events);
    store.add(CalendarEntity::events,
              "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20250308T080000Z\r\n"
              "DTEND:20250308T081500Z\r\nEND:VEVENT\r\n",
              workCalendar.get());
    const auto workTasks = store.addSource("Work", CalendarEntity::reminders);
    store.add(CalendarEntity::reminders, "BEGIN:VTODO\r\nUID:form\r\nSUMMARY:Submit form\r\nEND:VTODO\r\n",
              workTasks.get());

    const std::shared_ptr<EdsCalendarProvider> provider = consentedProvider();
    CalendarService service(dir.path(), provider);
    const auto reference = std::make_shared<ReferenceMemoryStore>(std::nullopt);
    const QDateTime now = at("2025-03-07T09:30:00Z");
    const auto titles = [&](const QString& path) {
        QStringList out;
        for (const ReferenceItem& item : reference->items(path))
            out << item.title.section(QStringLiteral(" \u2014 "), 0, 0);
        out.sort();
        return out;
    };
    const QStringList allEvents{QStringLiteral("Review"), QStringLiteral("Standup")};

    EXPECT_EQ(runTask(service.sync(now, true, true, reference)).lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(titles(CalendarSyncLogic::eventsPath()), allEvents);
    EXPECT_EQ(
        titles(CalendarSyncLogic::remindersPath()),
        (QStringList{QStringLiteral("Buy milk"), QStringLiteral("Pay rent"), QStringLiteral("Submit form")}));

    store.setBackend(workCalendar.get(), CalendarEntity::events, kMissingBackend);
    store.setBackend(workTasks.get(), CalendarEntity::reminders, kMissingBackend);
    store.remove(CalendarEntity::reminders, "milk");
    log.clear();
    const auto events = runTask(provider->fetchEvents(now, now.addDays(14)));
    EXPECT_TRUE(events.readLists.contains(QStringLiteral("Personal")));
    EXPECT_FALSE(events.readLists.contains(QStringLiteral("Work")));
    ASSERT_EQ(events.unreadLists.size(), 1);
    EXPECT_EQ(events.unreadLists.first().name, QStringLiteral("Work"));
    EXPECT_FALSE(events.unreadLists.first().reason.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("rurez: calendar skipped: Work: ")), 1)
        << log.lines().join(u'\n').toStdString();

    const CalendarSyncState state = runTask(service.sync(now.addSecs(3600), true, true, reference));
    EXPECT_EQ(state.lastStatus, QStringLiteral("partial"));
    ASSERT_TRUE(state.lastError);
    const QStringList errors = state.lastError->split(QStringLiteral("; "));
    ASSERT_EQ(errors.size(), 2) << state.lastError->toStdString();
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("calendar \"Work\" could not be read: ")))
        << errors.at(0).toStdString();
    EXPECT_TRUE(errors.at(1).startsWith(QStringLiteral("task list \"Work\" could not be read: ")))
        << errors.at(1).toStdString();
    EXPECT_EQ(titles(CalendarSyncLogic::eventsPath()), allEvents);
    EXPECT_EQ(titles(CalendarSyncLogic::remindersPath()),
              (QStringList{QStringLiteral("Pay rent"), QStringLiteral("Submit form")}));

    store.setBackend(workCalendar.get(), CalendarEntity::events, "local");
    store.setBackend(workTasks.get(), CalendarEntity::reminders, "local");
    store.remove(CalendarEntity::reminders, "form", workTasks.get());
    const CalendarSyncState again = runTask(service.sync(now.addSecs(7200), true, true, reference));
    EXPECT_EQ(again.lastStatus, QStringLiteral("ok"));
    EXPECT_FALSE(again.lastError);
    EXPECT_EQ(titles(CalendarSyncLogic::eventsPath()), allEvents);
    EXPECT_EQ(titles(CalendarSyncLogic::remindersPath()), QStringList{QStringLiteral("Pay rent")});
}

// A calendar that opens but cannot say what it holds: a CalDAV calendar whose local copy was damaged
// while another program kept it open. The store's own expansion of occurrences reports no failure,
// so such a calendar would look empty; it must count as unread, which the sync then names.
TEST_F(EdsCalendarProviderTest, ACalendarThatOpensButCannotBeReadIsNotReadWhole) {
    store.add(CalendarEntity::events, "BEGIN:VEVENT\r\nUID:review\r\nSUMMARY:Review\r\n"
                                      "DTSTART:20250308T090000Z\r\nDTEND:20250308T100000Z\r\nEND:VEVENT\r\n");
    // Nothing listens on the discard port: the calendar answers from its local copy.
    const auto work = store.addSource("Work", CalendarEntity::events, "caldav", "http://127.0.0.1:9/dav/");
    const std::shared_ptr<EdsCalendarProvider> provider = consentedProvider();
    CalendarService service(dir.path(), provider);
    const auto reference = std::make_shared<ReferenceMemoryStore>(std::nullopt);
    const QDateTime now = at("2025-03-07T09:30:00Z");
    EXPECT_EQ(runTask(service.sync(now, true, false, reference)).eventCount, 1);

    const auto held = store.open(work.get(), CalendarEntity::events);
    QFile copy(QString::fromUtf8(g_get_user_cache_dir()) + QStringLiteral("/evolution/calendar/") +
               QString::fromUtf8(e_source_get_uid(work.get())) + QStringLiteral("/cache.db"));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite)) << copy.fileName().toStdString();
    ASSERT_EQ(copy.write(QByteArray(8192, 'x')), 8192);
    copy.close();
    store.remove(CalendarEntity::events, "review");

    const auto events = runTask(provider->fetchEvents(now, now.addDays(14)));
    EXPECT_TRUE(events.items.isEmpty());
    EXPECT_TRUE(events.readLists.contains(QStringLiteral("Personal")));
    EXPECT_FALSE(events.readLists.contains(QStringLiteral("Work")));
    ASSERT_EQ(events.unreadLists.size(), 1);
    EXPECT_EQ(events.unreadLists.first().name, QStringLiteral("Work"));

    const CalendarSyncState state = runTask(service.sync(now.addSecs(3600), true, false, reference));
    ASSERT_TRUE(state.lastError);
    EXPECT_TRUE(state.lastError->startsWith(QStringLiteral("calendar \"Work\" could not be read")))
        << state.lastError->toStdString();
}

} // namespace
