#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

namespace wobblefen::test {

// A private session bus on which the calendar store's source registry is started on demand and
// never comes up: the process D-Bus starts for it never takes its name, so whoever calls it waits
// until D-Bus gives up on the call (25 s). The bus and that process last as long as the test
// process: a GDBus connection whose session bus goes away ends its process with SIGTERM. Needs
// dbus-daemon.
class StalledCalendarBus {
public:
    StalledCalendarBus() {
        const QByteArray root = QFile::encodeName(m_dir.path());
        const QByteArray test = QByteArray::number(QCoreApplication::applicationPid());
        const QByteArray whileTestRuns = "while kill -0 " + test + " 2>/dev/null; do sleep 0.5; done\n";
        write(root + "/registry.sh", "#!/bin/sh\necho $$ > '" + root + "/started'\n" + whileTestRuns);
        QFile::setPermissions(QFile::decodeName(root + "/registry.sh"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        write(root + "/services/org.gnome.evolution.dataserver.Sources5.service",
              "[D-BUS Service]\nName=org.gnome.evolution.dataserver.Sources5\nExec=" + root +
                  "/registry.sh\n");
        write(root + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" +
                  root + "</listen><auth>EXTERNAL</auth><servicedir>" + root +
                  "/services</servicedir><limit name=\"service_start_timeout\">120000</limit>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        const QByteArray bus = "dbus-daemon --config-file='" + root +
                               "/bus.conf' --nofork --print-address=1 > '" + root + "/address' & bus=$!\n" +
                               whileTestRuns + "kill $bus\n";
        if (!QProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8(bus)}))
            return;
        QFile address(QFile::decodeName(root + "/address"));
        const QDeadlineTimer deadline(5000);
        while (m_address.isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(20);
            if (address.open(QIODevice::ReadOnly)) {
                const QByteArray line = address.readLine();
                if (line.endsWith('\n'))
                    m_address = QString::fromUtf8(line).trimmed();
                address.close();
            }
        }
    }
    StalledCalendarBus(const StalledCalendarBus&) = delete;
    StalledCalendarBus& operator=(const StalledCalendarBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    QString address() const { return m_address; }
    // Whether someone has asked for the registry, so that its start has begun (and hangs).
    bool startBegun() const { return QFile::exists(m_dir.path() + QStringLiteral("/started")); }

private:
    static void write(const QByteArray& path, const QByteArray& content) {
        QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    QTemporaryDir m_dir;
    QString m_address;
};

} // namespace wobblefen::test
