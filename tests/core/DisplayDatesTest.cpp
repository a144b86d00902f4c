#include "core/DisplayDates.h"

#include "support/FakeClock.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

// Restores the default locale the test entry pinned.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

TEST(DisplayDates, AmericanEnglishInTheGivenZone) {
    const QDateTime time = at("2026-07-28T13:00:00Z");
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone tokyo("Asia/Tokyo");
    EXPECT_EQ(DisplayDates::abbreviatedDateTime(time, berlin), QStringLiteral("Jul 28, 2026, 3:00 PM"));
    EXPECT_EQ(DisplayDates::abbreviatedDate(time, tokyo), QStringLiteral("Jul 28, 2026"));
    EXPECT_EQ(DisplayDates::abbreviatedDate(at("2026-07-28T16:00:00Z"), tokyo),
              QStringLiteral("Jul 29, 2026"))
        << "the date of the zone, not of UTC";
    EXPECT_EQ(DisplayDates::mediumDate(time, berlin), QStringLiteral("Jul 28, 2026"));
    EXPECT_EQ(DisplayDates::shortTime(time, tokyo), QStringLiteral("10:00 PM"));
    // The system zone by default: the test entry pins Berlin.
    EXPECT_EQ(DisplayDates::shortTime(time), DisplayDates::shortTime(time, berlin));
}

TEST(DisplayDates, FollowTheUserLocale) {
    const ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime time = at("2026-03-07T14:05:00Z");
    const QString date = DisplayDates::abbreviatedDate(time);
    EXPECT_TRUE(date.contains(QStringLiteral("2026"))) << date.toStdString();
    EXPECT_FALSE(date.contains(QStringLiteral("Samstag"))) << "no weekday: " << date.toStdString();
    EXPECT_TRUE(date.contains(QStringLiteral("März")) || date.contains(QStringLiteral("Mär")))
        << date.toStdString();
    EXPECT_EQ(DisplayDates::shortTime(time), QStringLiteral("15:05"));
}

// Times are told to the minute in every locale, the C locale's seconds too, and also where the
// zone's offset had seconds: Santiago kept local mean time, 04:42:45 behind UTC, in the year 1.
TEST(DisplayDates, TimesToTheMinute) {
    struct Case {
        QLocale locale;
        const char* time;
        const char* zone;
        const char* shown;
    };
    const Case cases[] = {
        {QLocale::c(), "2026-03-07T14:05:59Z", "Europe/Berlin", "15:05"},
        {QLocale::c(), "0001-01-01T10:00:00Z", "America/Santiago", "05:17"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "0001-01-01T10:00:00Z", "America/Santiago",
         "5:17 AM"},
        {QLocale(QLocale::French, QLocale::Canada), "0001-01-01T10:00:00Z", "America/Santiago", "05 h 17"},
        {QLocale(QLocale::LowGerman, QLocale::Germany), "2026-03-07T14:05:30Z", "Europe/Berlin", "Kl. 15.05"},
    };
    for (const Case& c : cases) {
        const ScopedLocale locale(c.locale);
        const QTimeZone zone(c.zone);
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.time);
        EXPECT_EQ(DisplayDates::shortTime(at(c.time), zone).toStdString(), c.shown);
        const QString both = DisplayDates::abbreviatedDateTime(at(c.time), zone);
        EXPECT_TRUE(both.endsWith(QString::fromUtf8(c.shown))) << both.toStdString();
    }
}

} // namespace
