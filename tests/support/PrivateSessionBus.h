#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <utility>

namespace wobblefen::test {

// A session bus of the test's own (dbus-daemon) on which only the services given can be started:
// each a bus name and the shell script D-Bus runs for it. The bus and those scripts last as long as
// the test process: a GDBus connection whose session bus goes away ends its process with SIGTERM.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QList<std::pair<QByteArray, QByteArray>>& services = {}) {
        const QByteArray root = QFile::encodeName(m_dir.path());
        QDir().mkpath(m_dir.path() + QStringLiteral("/services"));
        for (const auto& [name, script] : services) {
            const QByteArray program = root + '/' + name + ".sh";
            write(program, "#!/bin/sh\n" + script);
            QFile::setPermissions(QFile::decodeName(program),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            write(root + "/services/" + name + ".service",
                  "[D-BUS Service]\nName=" + name + "\nExec=" + program + "\n");
        }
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
                               whileTestRuns() + "kill $bus\n";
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
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    QString address() const { return m_address; }
    // The bus's own folder, where its services may leave word.
    QString path() const { return m_dir.path(); }

    // A script's loop that ends when the test process does.
    static QByteArray whileTestRuns() {
        return "while kill -0 " + QByteArray::number(QCoreApplication::applicationPid()) +
               " 2>/dev/null; do sleep 0.5; done\n";
    }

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
