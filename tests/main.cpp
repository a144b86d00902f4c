// Shared entry point of every test executable: a QApplication on the offscreen platform (unless a
// wrapper chose xcb), a pinned time zone and locale, and QStandardPaths in test mode.
#include "core/Async.h"

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A zone with daylight saving, so day keys and windows meet a DST change in tests.
    if (!qEnvironmentVariableIsSet("WOBBLEFEN_TEST_KEEP_TZ")) {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    qputenv("LC_ALL", "C.UTF-8");
    QStandardPaths::setTestModeEnabled(true);
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return wobblefen::leaveProcess(status);
}
