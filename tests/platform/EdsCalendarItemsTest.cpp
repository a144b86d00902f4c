// The iCalendar side of the calendar store, without the store: what a stored component reads as
// and what a saved record becomes.
#include "platform/linux/EdsCalendarItems.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::EdsCalendarItems;
using wobblefen::test::at;

namespace {

GObjectPtr<ICalComponent> parse(const char* ical) {
    return GObjectPtr<ICalComponent>(i_cal_component_new_from_string(ical));
}

QDateTime local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); // no offset: local time
}

std::optional<CalendarEventDTO> readEvent(ICalComponent* event) {
    GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(event));
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(event));
    return eventOccurrence(event, start.get(), end.get(), QStringLiteral("Work"));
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
        {"DUE:2025-03-07 at noon", std::nullopt},
        {"DUE:20251341T250000", std::nullopt},
    };
    for (const Case& c : cases) {
        const QByteArray ical =
            QByteArray("BEGIN:VTODO\r\nUID:t\r\nSUMMARY:x\r\n").append(c.due).append("\r\nEND:VTODO\r\n");
        const auto task = parse(ical.constData());
        ASSERT_TRUE(task) << c.due;
        EXPECT_EQ(reminder(task.get(), QString(), nullptr).dueDate, c.expected) << c.due;
    }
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
