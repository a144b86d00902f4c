#include "platform/linux/XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace wobblefen {

namespace {

// The Exec value for one program path: quoted as the desktop entry rules ask, then escaped as a
// string value, so a path with spaces, quotes or dollar signs starts the same program.
QString execValue(const QString& executable) {
    QString quoted;
    for (QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    QString value;
    for (QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'%')
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

bool saysHidden(const QByteArray& entry) {
    bool inMainGroup = false;
    for (const QByteArray& rawLine : entry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const int equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() == "true";
    }
    return false;
}

} // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(QString autostartDirectory, QString executable)
    : m_directory(std::move(autostartDirectory)), m_executable(std::move(executable)) {}

QString XdgAutostartLoginItems::autostartDirectory(const Environment& environment) {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const std::optional<QString> configHome =
        environmentValue(environment, QStringLiteral("XDG_CONFIG_HOME"));
    if (configHome && QDir::isAbsolutePath(*configHome))
        return QDir(*configHome).filePath(QStringLiteral("autostart"));
    const QString home = environmentValue(environment, QStringLiteral("HOME")).value_or(QDir::homePath());
    return QDir(home).filePath(QStringLiteral(".config/autostart"));
}

QByteArray XdgAutostartLoginItems::desktopEntry(const QString& executable) {
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Wobblefen\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(executable));
    return text.toUtf8();
}

QString XdgAutostartLoginItems::filePath() const {
    return QDir(m_directory).filePath(kFileName);
}

LoginItemStatus XdgAutostartLoginItems::status() const {
    QFile file(filePath());
    if (!file.exists())
        return LoginItemStatus::notRegistered;
    // An entry that cannot be read still starts nothing we could tell apart: it counts as present.
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::enabled;
    return saysHidden(file.read(64 * 1024)) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

void XdgAutostartLoginItems::registerItem() {
    if (!QDir().mkpath(m_directory))
        throw LoginItemsError(QStringLiteral("could not create the folder ") + m_directory);
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemsError(file.errorString());
    file.write(desktopEntry(m_executable));
    if (!file.commit())
        throw LoginItemsError(file.errorString());
}

void XdgAutostartLoginItems::unregisterItem() {
    QFile file(filePath());
    if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
        return;
    if (!file.remove())
        throw LoginItemsError(file.errorString());
}

} // namespace wobblefen
