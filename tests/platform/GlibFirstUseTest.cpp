// The keyring and the calendar store first used at once in a fresh process, as at the app's start
// when the user had agreed to calendar access: nothing waits on anything else for good. Both reach
// GLib's type system from different threads for the first time, which deadlocked about one start in
// fifty under load.
#include "support/PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace wobblefen::test;

namespace {

// The calendar store's services, as the desktop starts them, with a home of the bus's own.
QList<std::pair<QByteArray, QByteArray>> calendarStore() {
    const QByteArray home =
        "h=\"$(dirname \"$0\")/home\"; export HOME=\"$h\" XDG_CONFIG_HOME=\"$h/config\" "
        "XDG_DATA_HOME=\"$h/data\" XDG_CACHE_HOME=\"$h/cache\" GSETTINGS_BACKEND=memory\n";
    return {
        {"org.gnome.evolution.dataserver.Sources5", home + "exec /usr/libexec/evolution-source-registry\n"},
        {"org.gnome.evolution.dataserver.Calendar8",
         home + "exec /usr/libexec/evolution-calendar-factory\n"}};
}

struct Store {
    const char* name;
    bool present;
};
void PrintTo(const Store& store, std::ostream* out) {
    *out << store.name;
}

class GlibFirstUse : public testing::TestWithParam<Store> {};

TEST_P(GlibFirstUse, TheKeyringAndTheCalendarStoreFirstUsedAtOnceBothAnswer) {
    // Never a keyring on this bus, so a read fails at once; with no calendar store every call fails at
    // once too, and with one each probe opens it. Only a deadlock keeps a helper from ending.
    PrivateSessionBus bus(GetParam().present ? calendarStore() : QList<std::pair<QByteArray, QByteArray>>{});
    ASSERT_FALSE(bus.address().isEmpty()) << "no private bus";
    QTemporaryDir data;
    QFile consent(data.filePath(QStringLiteral("calendar-access.json")));
    ASSERT_TRUE(consent.open(QIODevice::WriteOnly));
    consent.write(R"({"events": true, "reminders": true})");
    consent.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.remove(QStringLiteral("QT_NO_GLIB"));
    // The race is a fresh process's first use: many processes, a few at a time.
    constexpr int kProcesses = 64;
    constexpr int kAtOnce = 8;
    int hung = 0;
    QString said;
    for (int started = 0; started < kProcesses; started += kAtOnce) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = 0; i < kAtOnce; ++i) {
            auto& helper = batch.emplace_back(std::make_unique<QProcess>());
            helper->setProcessEnvironment(environment);
            helper->start(QStringLiteral(WOBBLEFEN_GLIB_FIRST_USE), {data.path()});
        }
        for (auto& helper : batch) {
            ASSERT_TRUE(helper->waitForStarted(10000));
            ASSERT_TRUE(helper->waitForFinished(60000)) << "a helper outlived its own deadline";
            if (helper->exitStatus() != QProcess::NormalExit || helper->exitCode() != 0) {
                ++hung;
                said = QString::fromLocal8Bit(helper->readAllStandardError());
            } else {
                const QByteArray opened =
                    GetParam().present ? "opened\nopened\n" : "not opened\nnot opened\n";
                EXPECT_EQ(helper->readAllStandardOutput(), opened);
            }
        }
    }
    EXPECT_EQ(hung, 0) << hung << " of " << kProcesses
                       << " did not end; the last said: " << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, GlibFirstUse,
                         testing::Values(Store{"absent", false}, Store{"present", true}),
                         [](const testing::TestParamInfo<Store>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
