#include "platform/linux/CanberraSoundPlayer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wobblefen;

TEST(CanberraSoundPlayerTest, SystemSoundsMapToTheFreedesktopTheme) {
    EXPECT_EQ(CanberraSoundPlayer::eventID(QStringLiteral("Glass")), QStringLiteral("message-new-instant"));
    EXPECT_EQ(CanberraSoundPlayer::eventID(QStringLiteral("Pop")), QStringLiteral("message"));
    EXPECT_EQ(CanberraSoundPlayer::eventID(QStringLiteral("Purr")), QStringLiteral("complete"));
    EXPECT_EQ(CanberraSoundPlayer::eventID(QStringLiteral("glass")), std::nullopt);
    EXPECT_EQ(CanberraSoundPlayer::eventID(QStringLiteral("Basso")), std::nullopt);
}

TEST(CanberraSoundPlayerTest, WithoutASoundServerPlayingIsQuietAndQuick) {
    // The test runs with no sound server and no session bus.
    CanberraSoundPlayer player;
    QElapsedTimer elapsed;
    elapsed.start();
    for (const char* name : {"Glass", "Pop", "Purr", "Nope"})
        player.play(QString::fromLatin1(name));
    EXPECT_LT(elapsed.elapsed(), 3000);
}
