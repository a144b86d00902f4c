// A fresh process in which the keyring and the calendar store are first used at the same moment: the
// keyring's read on this (the GUI) thread, the calendar store's two probes on their own threads, as
// at the app's start when the user had agreed to calendar access. Their libraries are loaded before,
// so that the first uses of GLib's types overlap as much as they can. Ends 0 once all three have
// answered, whether or not there is a keyring or a store, printing for each probe whether the store
// opened; 3, naming what has not, when they have not within 20 s (a deadlock).
#include "platform/linux/EdsCalendarProvider.h"
#include "platform/linux/QtKeychainSecretStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

using namespace wobblefen;

int main(int argc, char** argv) {
    for (const char* library : {WOBBLEFEN_ECAL_SONAME, WOBBLEFEN_EDATASERVER_SONAME,
                                WOBBLEFEN_ICAL_GLIB_SONAME, "libsecret-1.so.0"})
        if (!dlopen(library, RTLD_NOW | RTLD_GLOBAL)) {
            std::fprintf(stderr, "cannot load %s\n", library);
            return 2;
        }
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;

    QtKeychainSecretStore keyring;
    bool read = false;
    QCoro::connect(keyring.read(QStringLiteral("wobblefen-first-use"), QStringLiteral("nobody")), &app,
                   [&](const std::optional<QString>&) { read = true; });
    // The data folder holds the user's consent to both, so both probes start here.
    EdsCalendarProvider calendar(QString::fromLocal8Bit(argv[1]));

    // Polled here, told to a watch of its own: a deadlock may hold this thread.
    std::atomic<bool> keyringRead = false, eventsAnswered = false, remindersAnswered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        keyringRead = read;
        eventsAnswered = calendar.authorizationStatus(CalendarEntity::events) != PermissionState::checking;
        remindersAnswered =
            calendar.authorizationStatus(CalendarEntity::reminders) != PermissionState::checking;
        if (keyringRead && eventsAnswered && remindersAnswered) {
            // What the probes learnt, for the test to tell a store that opened from none.
            for (CalendarEntity entity : {CalendarEntity::events, CalendarEntity::reminders})
                std::printf("%s\n", calendar.authorizationStatus(entity) == PermissionState::granted
                                        ? "opened"
                                        : "not opened");
            app.quit();
        }
    });
    poll.start(5);
    std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::fprintf(stderr, "no answer within 20 s from:%s%s%s\n", keyringRead ? "" : " the keyring",
                     eventsAnswered ? "" : " the calendar", remindersAnswered ? "" : " the reminders");
        std::fflush(stderr);
        _exit(3);
    }).detach();
    return app.exec();
}
