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

} // namespace
