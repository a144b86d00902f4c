// The iCalendar side of the calendar store, without the store: what a stored component reads as
// and what a saved record becomes.
#include "platform/linux/EdsCalendarItems.h"

#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::EdsCalendarItems;
using wobblefen::test::at;

namespace {

GObjectPtr<ICalComponent> parse(const char* ical) {
    return GObjectPtr<ICalComponent>(i_cal_component_new_from_string(ical));
}

// Without an offset, local time. Qt reads no year before the first in ISO form: "0000-" is the
// year before it, as iCalendar counts.
QDateTime local(const char* text) {
    const QByteArray iso(text);
    if (iso.startsWith("0000-"))
        return local(QByteArray(iso).replace(0, 4, "0001").constData()).addYears(-1);
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

std::optional<CalendarEventDTO> readEvent(ICalComponent* event) {
    GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(event));
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(event));
    return eventOccurrence(event, start.get(), end.get(), QStringLiteral("Work"));
}

// An instant as UTC text, for readable failures; Qt writes no year before the first, which
// iCalendar counts as 0.
std::string utcText(const std::optional<QDateTime>& instant) {
    if (!instant)
        return "none";
    const QDateTime utc = instant->toUTC();
    if (utc.date().year() < 1)
        return "0000-" + utc.addYears(1).toString(Qt::ISODate).mid(5).toStdString();
    return utc.toString(Qt::ISODate).toStdString();
}

QString property(ICalComponent* component, ICalPropertyKind kind) {
    GObjectPtr<ICalProperty> found(i_cal_component_get_first_property(component, kind));
    if (!found)
        return {};
    gchar* text = i_cal_property_as_ical_string(found.get());
    const QString line = QString::fromUtf8(text).trimmed();
    g_free(text);
    return line;
}

TEST(EdsCalendarItems, TimesReadAsInstantsLocalTimeOrNothing) {
    struct Case {
        const char* due;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {"DUE:20250307T143700Z", at("2025-03-07T14:37:00Z")},
        {"DUE;TZID=America/New_York:20250307T143700", at("2025-03-07T19:37:00Z")},
        // Floating and unknown zones are the user's own (Berlin in tests).
        {"DUE:20250307T143700", local("2025-03-07T14:37:00")},
        {"DUE;TZID=Nowhere/Land:20250307T143700", local("2025-03-07T14:37:00")},
        {"DUE;VALUE=DATE:20250308", local("2025-03-08T00:00:00")},
        // The hour the local clock skips counts with the offset before it: 02:30 is 03:30 summer time.
        {"DUE:20250330T023000", at("2025-03-30T01:30:00Z")},
        {"DUE;TZID=Nowhere/Land:20250330T024500", at("2025-03-30T01:45:00Z")},
        // The hour it repeats is its first occurrence, in summer time.
        {"DUE:20251026T023000", at("2025-10-26T00:30:00Z")},
        // Alike in a zone the time names: Santiago skips midnight and repeats the hour before it.
        {"DUE;TZID=America/Santiago:20260906T000000", at("2026-09-06T04:00:00Z")},
        {"DUE;TZID=America/Santiago:20260404T233000", at("2026-04-05T02:30:00Z")},
        // The first local day, though its early hours are in the year before in UTC.
        {"DUE;VALUE=DATE:00010101", local("0001-01-01T00:00:00")},
        {"DUE:00010101T003000", local("0001-01-01T00:30:00")},
        // A leap second on the last local minute is in 3001 there, which a save cannot write.
        {"DUE:30001231T235960", std::nullopt},
        {"DUE:30001231T225960", local("3000-12-31T23:00:00")},
        {"DUE:2025-03-07 at noon", std::nullopt},
        {"DUE:20251341T250000", std::nullopt},
    };
    for (const Case& c : cases) {
        const QByteArray ical =
            QByteArray("BEGIN:VTODO\r\nUID:t\r\nSUMMARY:x\r\n").append(c.due).append("\r\nEND:VTODO\r\n");
        const auto task = parse(ical.constData());
        ASSERT_TRUE(task) << c.due;
        EXPECT_EQ(utcText(reminder(task.get(), QString(), nullptr).dueDate), utcText(c.expected)) << c.due;
    }
}

// Every timed start the store may hold reads as one instant, and what a save writes of it reads
// back as that instant; one a save could not write back reads as none.
TEST(EdsCalendarItems, StartsReadAndSaveBackAsTheSameInstantInAnyCentury) {
    struct Case {
        const char* dtstart;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {"DTSTART:09001216T090000Z", at("0900-12-16T09:00:00Z")},
        {"DTSTART;TZID=Custom:09001216T090000", local("0900-12-16T09:00:00")},
        {"DTSTART;TZID=America/New_York:10000229T120000", std::nullopt}, // no such day
        {"DTSTART;TZID=America/New_York:10001216T120000",
         QDateTime(QDate(1000, 12, 16), QTime(12, 0), QTimeZone("America/New_York"))},
        {"DTSTART:15821010T120000Z", at("1582-10-10T12:00:00Z")},
        {"DTSTART:17520910T120000", local("1752-09-10T12:00:00")},
        {"DTSTART:19000301T000000Z", at("1900-03-01T00:00:00Z")},
        {"DTSTART:20000229T235960Z", at("2000-03-01T00:00:00Z")}, // a leap second
        {"DTSTART:20251231T235960", local("2026-01-01T00:00:00")},
        {"DTSTART:20380119T031408Z", at("2038-01-19T03:14:08Z")},
        {"DTSTART:00010101T120000Z", at("0001-01-01T12:00:00Z")},
        {"DTSTART:00010101T003000", local("0001-01-01T00:30:00")}, // the year before in UTC
        {"DTSTART:00001231T233000Z", local("0001-01-01T00:23:28")},
        {"DTSTART:00001231T230000Z", std::nullopt}, // the year before the first here too
        {"DTSTART:00000101T120000Z", std::nullopt},
        {"DTSTART:30001231T233000", local("3000-12-31T23:30:00")},
        {"DTSTART;TZID=America/New_York:30001231T233000", std::nullopt}, // 3001 here
        {"DTSTART:30010101T000000", std::nullopt},
        {"DTSTART:30010101T000000Z", std::nullopt},
    };
    for (const Case& c : cases) {
        const QByteArray ical =
            QByteArray("BEGIN:VEVENT\r\nUID:e\r\n").append(c.dtstart).append("\r\nEND:VEVENT\r\n");
        const auto event = parse(ical.constData());
        ASSERT_TRUE(event) << c.dtstart;
        const auto read = readEvent(event.get());
        EXPECT_EQ(utcText(read ? std::optional(read->startDate) : std::nullopt), utcText(c.expected))
            << c.dtstart;
        if (!read || !c.expected)
            continue;
        const auto saved = newEvent(*read, QStringLiteral("again"));
        ASSERT_TRUE(saved) << c.dtstart;
        const auto again = readEvent(saved.get());
        ASSERT_TRUE(again) << c.dtstart;
        EXPECT_EQ(utcText(again->startDate), utcText(c.expected))
            << c.dtstart << " saved as " << property(saved.get(), I_CAL_DTSTART_PROPERTY).toStdString();
    }
}

// A record whose dates the store could not hold is not made into a component at all, rather than
// one that reads back as another time or as none.
TEST(EdsCalendarItems, RecordsOutsideTheStoresYearsAreNotMade) {
    struct Case {
        const char* start;
        std::optional<const char*> end;
        bool allDay;
        std::optional<const char*> dtend; // absent: nothing made
    };
    const Case cases[] = {
        {"3000-12-31T22:00:00Z", std::nullopt, false, "DTEND:30001231T230000Z"},
        // An hour, cut short at the close of the year 3000 here.
        {"3000-12-31T22:30:00Z", std::nullopt, false, "DTEND:30001231T230000Z"},
        {"3000-12-31T23:00:00Z", std::nullopt, false, std::nullopt},             // 3001 here
        {"0000-12-31T23:30:00Z", std::nullopt, false, "DTEND:00010101T003000Z"}, // the year 1 here
        {"3000-12-31T23:30:00Z", "3001-01-01T00:30:00Z", false, std::nullopt},
        {"3001-01-01T00:00:00Z", std::nullopt, false, std::nullopt},
        {"0000-12-31T23:00:00Z", "0001-01-01T01:00:00Z", false, std::nullopt},
        {"3000-12-30T12:00:00Z", std::nullopt, true, "DTEND;VALUE=DATE:30001231"},
        // The last day ends at the first moment of 3001.
        {"3000-12-31T12:00:00Z", std::nullopt, true, "DTEND;VALUE=DATE:30010101"},
        {"3000-12-31T23:30:00Z", std::nullopt, true, std::nullopt},
        // The first day, whose local midnight is still in the year before the first in UTC.
        {"0001-01-01T12:00:00Z", std::nullopt, true, "DTEND;VALUE=DATE:00010102"},
        {"0000-12-31T23:00:00Z", std::nullopt, true, std::nullopt},
        {"0001-01-02T12:00:00Z", std::nullopt, true, "DTEND;VALUE=DATE:00010103"},
    };
    for (const Case& c : cases) {
        const CalendarEventDTO event{QString(),      QStringLiteral("Far"),
                                     local(c.start), c.end ? std::optional(local(*c.end)) : std::nullopt,
                                     std::nullopt,   std::nullopt,
                                     c.allDay};
        const auto component = newEvent(event, QStringLiteral("u"));
        EXPECT_EQ(component ? property(component.get(), I_CAL_DTEND_PROPERTY).toStdString() : "nothing",
                  c.dtend.value_or("nothing"))
            << c.start;
    }
    const auto reminderDue = [](const char* due) {
        return newTask(
            ReminderDTO{QString(), QStringLiteral("Far"), local(due), std::nullopt, std::nullopt, false},
            QStringLiteral("u"));
    };
    EXPECT_TRUE(reminderDue("3000-12-31T23:59:00"));
    EXPECT_FALSE(reminderDue("3001-01-01T00:00:00"));
    // A local time whose instant is before the first year in UTC is still in the first year here.
    EXPECT_TRUE(reminderDue("0001-01-01T00:00:00"));
    EXPECT_FALSE(reminderDue("0000-12-31T23:59:00"));
}

// Where the local clock skips midnight (Santiago springs forward at 00:00), a day starts at its
// first hour; behind UTC (New York), the last day's late hours are in 3001 in UTC, but not here.
TEST(EdsCalendarItems, LocalDaysAndTimesInZonesThatSkipMidnightOrLieBehindUtc) {
    {
        const test::ScopedTimeZone santiago("America/Santiago");
        const auto event = parse("BEGIN:VEVENT\r\nUID:d\r\nDTSTART;VALUE=DATE:20240908\r\n"
                                 "DTEND;VALUE=DATE:20240909\r\nEND:VEVENT\r\n");
        const auto day = readEvent(event.get());
        ASSERT_TRUE(day);
        EXPECT_EQ(utcText(day->startDate), "2024-09-08T04:00:00Z") << "01:00, summer time";
        const auto saved = newEvent(*day, QStringLiteral("again"));
        ASSERT_TRUE(saved);
        EXPECT_EQ(property(saved.get(), I_CAL_DTSTART_PROPERTY),
                  QStringLiteral("DTSTART;VALUE=DATE:20240908"));
        EXPECT_EQ(property(saved.get(), I_CAL_DTEND_PROPERTY), QStringLiteral("DTEND;VALUE=DATE:20240909"));
        const auto task = parse("BEGIN:VTODO\r\nUID:t\r\nDUE:20240908T003000\r\nEND:VTODO\r\n");
        EXPECT_EQ(utcText(reminder(task.get(), QString(), nullptr).dueDate), "2024-09-08T04:30:00Z");
    }
    const test::ScopedTimeZone newYork("America/New_York");
    const auto saved = [](const char* due) {
        return newTask(ReminderDTO{QString(), QStringLiteral("Far"), local(due), std::nullopt, std::nullopt,
                                   false},
                       QStringLiteral("u")) != nullptr;
    };
    EXPECT_TRUE(saved("3000-12-31T19:30:00")) << "00:30 in 3001 in UTC";
    EXPECT_TRUE(saved("3000-12-31T23:59:00"));
    EXPECT_FALSE(saved("3001-01-01T00:00:00"));
    const auto late = parse("BEGIN:VTODO\r\nUID:t\r\nDUE:30001231T233000\r\nEND:VTODO\r\n");
    EXPECT_EQ(utcText(reminder(late.get(), QString(), nullptr).dueDate), "3001-01-01T04:30:00Z");
}

TEST(EdsCalendarItems, ATaskZoneTheComponentLacksIsAskedOfTheStore) {
    const auto task = parse("BEGIN:VTODO\r\nUID:t\r\nDUE;TZID=Office:20250307T090000\r\nEND:VTODO\r\n");
    QByteArray asked;
    const ZoneLookup lookup = [&](const char* tzid) {
        asked = tzid;
        return i_cal_timezone_get_builtin_timezone("Asia/Tokyo");
    };
    EXPECT_EQ(reminder(task.get(), QString(), lookup).dueDate, at("2025-03-07T00:00:00Z"));
    EXPECT_EQ(asked, "Office");
}

TEST(EdsCalendarItems, RecordFieldsAndFallbacks) {
    const QString odd =
        QStringLiteral("Ünïcødé 🐸, semi; colon: back\\slash\nsecond line ") + QString(3000, u'x');
    const auto named = parse(
        "BEGIN:VTODO\r\nUID:t-1\r\nSUMMARY:Pay rent\r\nDESCRIPTION:landlord\\nby transfer\r\nEND:VTODO\r\n");
    const ReminderDTO paid = reminder(named.get(), QStringLiteral("Home"), nullptr);
    EXPECT_EQ(paid, (ReminderDTO{QStringLiteral("t-1"), QStringLiteral("Pay rent"), std::nullopt,
                                 QStringLiteral("Home"), QStringLiteral("landlord\nby transfer"), false}));

    const auto bare = parse("BEGIN:VTODO\r\nUID:t-2\r\nSUMMARY:\r\nDESCRIPTION:\r\nEND:VTODO\r\n");
    const ReminderDTO untitled = reminder(bare.get(), QString(), nullptr);
    EXPECT_EQ(untitled.title, QStringLiteral("(untitled reminder)"));
    EXPECT_FALSE(untitled.notes);
    EXPECT_FALSE(untitled.listName);

    // A saved record goes through iCalendar text and back unchanged, whatever its text holds.
    CalendarEventDTO event{QString(), odd,  at("2025-03-07T14:00:00Z"), std::nullopt, std::nullopt,
                           odd,       false};
    const auto saved = newEvent(event, QStringLiteral("uid-1"));
    gchar* text = i_cal_component_as_ical_string(saved.get());
    const auto reparsed = parse(text);
    g_free(text);
    const auto read = readEvent(reparsed.get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, QStringLiteral("uid-1"));
    EXPECT_EQ(read->title, odd);
    EXPECT_EQ(read->notes, odd);
    EXPECT_EQ(read->endDate, at("2025-03-07T15:00:00Z")) << "an hour without an end";
    EXPECT_EQ(read->calendarName, QStringLiteral("Work"));
}

TEST(EdsCalendarItems, EventsWithoutStartTitleOrUidOrEnd) {
    const auto noStart = parse("BEGIN:VEVENT\r\nUID:e\r\nSUMMARY:Ghost\r\nEND:VEVENT\r\n");
    EXPECT_FALSE(readEvent(noStart.get()));

    const auto noUid = parse("BEGIN:VEVENT\r\nDTSTART:20250307T100000Z\r\nEND:VEVENT\r\n");
    const auto first = readEvent(noUid.get());
    const auto second = readEvent(noUid.get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->title, QStringLiteral("(untitled event)"));
    EXPECT_EQ(first->id.size(), 36);
    EXPECT_NE(first->id, second->id) << "a fresh id on every read";
    EXPECT_FALSE(first->endDate) << "no DTEND and no DURATION";

    const auto allDay = parse("BEGIN:VEVENT\r\nUID:d\r\nDTSTART;VALUE=DATE:20250307\r\nEND:VEVENT\r\n");
    const auto day = readEvent(allDay.get());
    ASSERT_TRUE(day);
    EXPECT_TRUE(day->isAllDay);
    EXPECT_EQ(day->startDate, local("2025-03-07T00:00:00"));
}

TEST(EdsCalendarItems, SavedAllDayEventsAndRemindersTakeTheStoreForms) {
    struct Case {
        const char* start;
        std::optional<const char*> end;
        const char* dtstart;
        const char* dtend;
    };
    // Local days: 23:30 UTC on the 6th is already the 7th in Berlin.
    const Case cases[] = {
        {"2025-03-06T23:30:00Z", std::nullopt, "DTSTART;VALUE=DATE:20250307", "DTEND;VALUE=DATE:20250308"},
        {"2025-03-06T23:00:00Z", "2025-03-08T23:00:00Z", "DTSTART;VALUE=DATE:20250307",
         "DTEND;VALUE=DATE:20250309"},
        {"2025-03-06T23:00:00Z", "2025-03-09T12:00:00Z", "DTSTART;VALUE=DATE:20250307",
         "DTEND;VALUE=DATE:20250310"},
        {"2025-03-06T23:00:00Z", "2025-03-06T23:30:00Z", "DTSTART;VALUE=DATE:20250307",
         "DTEND;VALUE=DATE:20250308"},
    };
    for (const Case& c : cases) {
        CalendarEventDTO event{QString(),    QStringLiteral("Trip"),
                               at(c.start),  c.end ? std::optional(at(*c.end)) : std::nullopt,
                               std::nullopt, std::nullopt,
                               true};
        const auto component = newEvent(event, QStringLiteral("u"));
        EXPECT_EQ(property(component.get(), I_CAL_DTSTART_PROPERTY), QString::fromLatin1(c.dtstart))
            << c.start;
        EXPECT_EQ(property(component.get(), I_CAL_DTEND_PROPERTY), QString::fromLatin1(c.dtend)) << c.start;
    }

    const ReminderDTO due{QStringLiteral("x"),       QStringLiteral("Call"), at("2025-03-07T13:37:45Z"),
                          QStringLiteral("ignored"), std::nullopt,           true};
    const auto task = newTask(due, QStringLiteral("u"));
    EXPECT_EQ(property(task.get(), I_CAL_DUE_PROPERTY), QStringLiteral("DUE:20250307T143700"));
    EXPECT_TRUE(property(task.get(), I_CAL_DESCRIPTION_PROPERTY).isEmpty());
    EXPECT_TRUE(property(task.get(), I_CAL_STATUS_PROPERTY).isEmpty());

    const auto undated = newTask(ReminderDTO{QString(), QStringLiteral("Call"), std::nullopt, std::nullopt,
                                             QStringLiteral("n"), false},
                                 QStringLiteral("u"));
    EXPECT_TRUE(property(undated.get(), I_CAL_DUE_PROPERTY).isEmpty());
    EXPECT_EQ(property(undated.get(), I_CAL_DESCRIPTION_PROPERTY), QStringLiteral("DESCRIPTION:n"));
}

} // namespace
