#pragma once

// The real program under Xvfb over a private home with a finished setup, and what xdotool and
// xwininfo tell of its windows.
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>

namespace wobblefen::test {

inline QString run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Where a window is on the screen, as xwininfo tells it.
inline QRect frameOf(const QString& id) {
    const QString info = run({QStringLiteral("xwininfo"), QStringLiteral("-id"), id});
    const auto number = [&](const char* label) {
        const QRegularExpression line(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

// The first shown window of that process whose title matches `titlePattern`, or empty.
inline QString shownWindowOf(const QProcess& app, const QString& titlePattern) {
    return run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--pid"), QString::number(app.processId()), QStringLiteral("--name"),
                titlePattern})
        .section(u'\n', 0, 0);
}

// Makes the home folders in `root` with a finished setup (no setup window, no briefing), and
// returns the environment that runs the program there on X11, without the variables named `gone`.
inline QProcessEnvironment privateHomeOnX11(const TempDataDir& root,
                                            std::initializer_list<const char*> gone) {
    for (const char* folder : {"home", "data/Wobblefen", "config", "cache", "runtime"})
        QDir().mkpath(root.file(QString::fromLatin1(folder)));
    QFile::setPermissions(root.file(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A second start keeps what the first one saved.
    if (!root.exists(QStringLiteral("data/Wobblefen/settings.json")))
        root.write(QStringLiteral("data/Wobblefen/settings.json"),
                   R"({"hasCompletedOnboarding": true, "dailyBriefingEnabled": false})");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MARKET_CONFIG_PATH"})
        environment.remove(QString::fromLatin1(name));
    for (const char* name : gone)
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), root.file(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.file(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.file(QStringLiteral("runtime")));
    return environment;
}

} // namespace wobblefen::test
