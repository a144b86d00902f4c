#pragma once

#include "support/PrivateSessionBus.h"

#include <QFile>
#include <QString>

namespace wobblefen::test {

// A private session bus on which the calendar store's source registry is started on demand and
// never comes up: the process D-Bus starts for it never takes its name, so whoever calls it waits
// until D-Bus gives up on the call (25 s). Needs dbus-daemon.
class StalledCalendarBus {
public:
    StalledCalendarBus() : m_bus({{"org.gnome.evolution.dataserver.Sources5", registry()}}) {}

    QString address() const { return m_bus.address(); }
    // Whether someone has asked for the registry, so that its start has begun (and hangs).
    bool startBegun() const { return QFile::exists(m_bus.path() + QStringLiteral("/started")); }

private:
    static QByteArray registry() {
        return "echo $$ > \"$(dirname \"$0\")/started\"\n" + PrivateSessionBus::whileTestRuns();
    }

    PrivateSessionBus m_bus;
};

} // namespace wobblefen::test
