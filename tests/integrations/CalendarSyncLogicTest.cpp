#include "integrations/CalendarSyncLogic.h"

#include "core/Json.h"

#include "memory/ReferenceTestPrinters.h"
#include "support/FakeClock.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
namespace Logic = wobblefen::CalendarSyncLogic;

namespace {

QDateTime local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

ReferenceItem dated(const QString& path, const QString& title, const char* key, const QString& date) {
    ReferenceItem item;
    item.id = QUuid::createUuid();
    item.path = path;
    item.title = title;
    item.details.emplace(QString::fromLatin1(key), date);
    return item;
}

ReferenceItem event(const QString& title, const QDateTime& start) {
    return dated(Logic::eventsPath(), title, "startAt", isoDateText(start));
}

ReferenceItem reminder(const QString& title, const QDateTime& due) {
    return dated(Logic::remindersPath(), title, "dueAt", isoDateText(due));
}

QStringList titles(const QList<ReferenceItem>& items) {
    QStringList out;
    for (const ReferenceItem& item : items)
        out << item.title;
    return out;
}

TEST(CalendarSyncLogic, EventItems) {
    const QDateTime now = at("2025-03-07T08:00:00Z");
    const CalendarEventDTO dentist{QStringLiteral("E-1"),
                                   QStringLiteral("Dentist"),
                                   at("2025-03-07T14:00:00Z"),
                                   at("2025-03-07T15:00:00Z"),
                                   QStringLiteral("Personal"),
                                   QStringLiteral("bring forms"),
                                   false};
    const ReferenceItem item = Logic::eventItem(dentist, now);
    EXPECT_FALSE(item.id.isNull());
    EXPECT_EQ(item.path, QStringLiteral("calendar.events"));
    EXPECT_EQ(item.title, QStringLiteral("Dentist \u2014 2025-03-07 15:00"));
    EXPECT_EQ(item.summary, QStringLiteral("Mar 7, 2025, 3:00 PM \u00b7 Personal"));
    EXPECT_EQ(item.details,
              (JSONValue::Object{{QStringLiteral("eventID"), QStringLiteral("E-1")},
                                 {QStringLiteral("startAt"), QStringLiteral("2025-03-07T14:00:00Z")},
                                 {QStringLiteral("endAt"), QStringLiteral("2025-03-07T15:00:00Z")},
                                 {QStringLiteral("allDay"), false},
                                 {QStringLiteral("calendar"), QStringLiteral("Personal")},
                                 {QStringLiteral("notes"), QStringLiteral("bring forms")},
                                 {QStringLiteral("source"), QStringLiteral("calendar_sync")}}));
    EXPECT_EQ(item.source, QStringLiteral("calendar_sync"));
    EXPECT_EQ(item.createdAt, now);
    EXPECT_EQ(item.updatedAt, now);
    EXPECT_EQ(Logic::startDate(item), dentist.startDate);

    // All day, no end, empty notes, no calendar.
    const CalendarEventDTO holiday{QStringLiteral("E-2"),
                                   QStringLiteral("Holiday"),
                                   local("2025-03-08T00:00:00"),
                                   std::nullopt,
                                   std::nullopt,
                                   QString(),
                                   true};
    const ReferenceItem day = Logic::eventItem(holiday, now);
    EXPECT_EQ(day.title, QStringLiteral("Holiday \u2014 2025-03-08"));
    EXPECT_EQ(day.summary, QStringLiteral("Mar 8, 2025"));
    EXPECT_EQ(day.details.at(QStringLiteral("allDay")), JSONValue(true));
    for (const char* absent : {"endAt", "notes", "calendar"})
        EXPECT_FALSE(day.details.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_EQ(day.details.at(QStringLiteral("startAt")), JSONValue(QStringLiteral("2025-03-07T23:00:00Z")));
}

TEST(CalendarSyncLogic, ReminderItems) {
    const QDateTime now = at("2025-03-07T08:00:00Z");
    const ReminderDTO call{
        QStringLiteral("R-1"),  QStringLiteral("Call back"),       at("2025-03-07T13:37:45Z"),
        QStringLiteral("Home"), QStringLiteral("about the lease"), false};
    const ReferenceItem item = Logic::reminderItem(call, now);
    EXPECT_EQ(item.path, QStringLiteral("calendar.reminders"));
    EXPECT_EQ(item.title, QStringLiteral("Call back \u2014 2025-03-07 14:37"));
    EXPECT_EQ(item.summary, QStringLiteral("Due Mar 7, 2025, 2:37 PM \u00b7 Home"));
    EXPECT_EQ(item.details,
              (JSONValue::Object{{QStringLiteral("reminderID"), QStringLiteral("R-1")},
                                 {QStringLiteral("completed"), false},
                                 {QStringLiteral("dueAt"), QStringLiteral("2025-03-07T13:37:45Z")},
                                 {QStringLiteral("list"), QStringLiteral("Home")},
                                 {QStringLiteral("notes"), QStringLiteral("about the lease")},
                                 {QStringLiteral("source"), QStringLiteral("calendar_sync")}}));

    const ReminderDTO bare{
        QStringLiteral("R-2"), QStringLiteral("Someday"), std::nullopt, std::nullopt, QString(), false};
    const ReferenceItem someday = Logic::reminderItem(bare, now);
    EXPECT_EQ(someday.title, QStringLiteral("Someday"));
    EXPECT_EQ(someday.summary, QString());
    EXPECT_EQ(someday.details.size(), 3u);
    EXPECT_FALSE(Logic::dueDate(someday));
    EXPECT_TRUE(Logic::dueReminders({someday}, now, 100000, 5).isEmpty());
}

TEST(CalendarSyncLogic, StampsHaveFixedDigitsInTheGivenZone) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime late = at("2025-03-07T23:30:00Z");
    EXPECT_EQ(Logic::stamp(late, false), QStringLiteral("2025-03-08 00:30"));
    EXPECT_EQ(Logic::stamp(late, true), QStringLiteral("2025-03-08"));
    EXPECT_EQ(Logic::stamp(late, false, QTimeZone("America/New_York")), QStringLiteral("2025-03-07 18:30"));
    QLocale::setDefault(previous);
}

TEST(CalendarSyncLogic, DetailDatesReadOnlyAsInternetDateTimes) {
    struct Case {
        JSONValue value;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {QStringLiteral("2025-03-07T14:00:00Z"), at("2025-03-07T14:00:00Z")},
        {QStringLiteral("2025-03-07T15:00:00+01:00"), at("2025-03-07T14:00:00Z")},
        {QStringLiteral("2025-03-07T14:00:00.250Z"), std::nullopt},
        {QStringLiteral("2025-03-07"), std::nullopt},
        {QStringLiteral("2025-02-30T14:00:00Z"), std::nullopt},
        {QString(), std::nullopt},
        {JSONValue(true), std::nullopt},
    };
    for (const Case& c : cases) {
        ReferenceItem item;
        item.details.emplace(QStringLiteral("startAt"), c.value);
        item.details.emplace(QStringLiteral("dueAt"), c.value);
        EXPECT_EQ(Logic::startDate(item), c.expected) << c.value.displayString().toStdString();
        EXPECT_EQ(Logic::dueDate(item), c.expected) << c.value.displayString().toStdString();
    }
    EXPECT_FALSE(Logic::startDate(ReferenceItem{}));
}

TEST(CalendarSyncLogic, TodaysAndUpcomingEvents) {
    const QDateTime now = local("2025-03-07T18:00:00");
    const QList<ReferenceItem> items{
        event(QStringLiteral("evening"), local("2025-03-07T20:00:00")),
        event(QStringLiteral("morning"), local("2025-03-07T09:00:00")),
        event(QStringLiteral("yesterday late"), local("2025-03-06T23:30:00")),
        event(QStringLiteral("at the horizon"), now.addSecs(14 * 86400)),
        event(QStringLiteral("past the horizon"), now.addSecs(14 * 86400 + 60)),
        event(QStringLiteral("also evening"), local("2025-03-07T20:00:00")),
        reminder(QStringLiteral("a reminder"), local("2025-03-07T19:00:00")),
        dated(Logic::eventsPath(), QStringLiteral("no start"), "endAt", isoDateText(now)),
        event(QStringLiteral("right now"), now),
    };
    EXPECT_EQ(titles(Logic::todaysEvents(items, now)),
              (QStringList{QStringLiteral("morning"), QStringLiteral("right now"), QStringLiteral("evening"),
                           QStringLiteral("also evening")}));
    // Days are the zone's: in Tokyo it is already 2 a.m. on the 8th, where the morning and the
    // late one of the day before are not.
    EXPECT_EQ(titles(Logic::todaysEvents(items, now, QTimeZone("Asia/Tokyo"))),
              (QStringList{QStringLiteral("right now"), QStringLiteral("evening"),
                           QStringLiteral("also evening")}));

    EXPECT_EQ(titles(Logic::upcomingEvents(items, now, 14, 10)),
              (QStringList{QStringLiteral("evening"), QStringLiteral("also evening"),
                           QStringLiteral("at the horizon")}));
    EXPECT_EQ(titles(Logic::upcomingEvents(items, now, 14, 1)), QStringList{QStringLiteral("evening")});
    EXPECT_TRUE(Logic::upcomingEvents(items, now, 14, 0).isEmpty());
}

TEST(CalendarSyncLogic, DueRemindersIncludeOverdueOnesFirst) {
    const QDateTime now = at("2025-03-07T12:00:00Z");
    const QList<ReferenceItem> items{
        reminder(QStringLiteral("tomorrow"), now.addSecs(24 * 3600)),
        reminder(QStringLiteral("at the window's end"), now.addSecs(48 * 3600)),
        reminder(QStringLiteral("after the window"), now.addSecs(48 * 3600 + 1)),
        reminder(QStringLiteral("week overdue"), now.addSecs(-7 * 86400)),
        event(QStringLiteral("an event"), now.addSecs(3600)),
        dated(Logic::remindersPath(), QStringLiteral("no date"), "list", QStringLiteral("Home")),
    };
    EXPECT_EQ(titles(Logic::dueReminders(items, now, 48, 3)),
              (QStringList{QStringLiteral("week overdue"), QStringLiteral("tomorrow"),
                           QStringLiteral("at the window's end")}));
    EXPECT_EQ(titles(Logic::dueReminders(items, now, 48, 2)),
              (QStringList{QStringLiteral("week overdue"), QStringLiteral("tomorrow")}));
}

TEST(CalendarSyncLogic, SyncDue) {
    const QDateTime now = at("2025-03-07T12:00:00Z");
    struct Case {
        std::optional<qint64> secondsAgo; // absent: never synced
        int interval;
        bool due;
    };
    const Case cases[] = {
        {std::nullopt, 60, true},
        {std::nullopt, 0, true},
        {59, 1, false},
        {60, 1, true},
        {59, 0, false},
        {60, 0, true},
        {59, -5, false},
        {60, -5, true},
        {3599, 60, false},
        {3600, 60, true},
        // A last sync in the future (clock set back) waits a full interval after it.
        {-600, 1, false},
        {-600, 15, false},
    };
    for (const Case& c : cases) {
        const auto last = c.secondsAgo ? std::optional(now.addSecs(-*c.secondsAgo)) : std::nullopt;
        EXPECT_EQ(Logic::syncDue(last, now, c.interval), c.due)
            << (c.secondsAgo ? *c.secondsAgo : -1) << " s ago, interval " << c.interval;
    }
    const QDateTime future = now.addSecs(600);
    EXPECT_FALSE(Logic::syncDue(future, future.addSecs(59), 1));
    EXPECT_TRUE(Logic::syncDue(future, future.addSecs(60), 1));
}

} // namespace
