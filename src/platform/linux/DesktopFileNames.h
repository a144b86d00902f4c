#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The display names of applications from their desktop files ("<id>.desktop" under
// applications/ of the XDG data folders): the `Name` of the "[Desktop Entry]" group in the
// user's language, else the plain `Name`. Answers are cached per id for the life of the object.
class DesktopFileNames {
public:
    // Desktop files larger than this are not read.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;

    // `dataDirs` in order of precedence; `locale` as in LC_MESSAGES ("de_DE.UTF-8@euro").
    DesktopFileNames(QStringList dataDirs, QString locale);
    // $XDG_DATA_HOME, then $XDG_DATA_DIRS (with their defaults), and the locale of LC_ALL,
    // LC_MESSAGES or LANG.
    static DesktopFileNames fromEnvironment();

    // The localized name of the application with this desktop-file id; nothing when the id is
    // not one (see isDesktopId) or no desktop file of that id gives a name.
    std::optional<QString> name(const QString& desktopId);

    // Whether the text can be a desktop-file id without ".desktop": letters, digits and "._-+",
    // not starting with a dot, at most 255 characters. Only such ids become file names.
    static bool isDesktopId(const QString& id);
    // The localized name in a desktop file's contents.
    static std::optional<QString> readName(const QByteArray& contents, const QString& locale);

private:
    std::optional<QString> lookUp(const QString& desktopId) const;

    QStringList m_dataDirs;
    QString m_locale;
    QHash<QString, std::optional<QString>> m_cache;
};

} // namespace wobblefen
