#include "platform/linux/DesktopFileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wobblefen {

namespace {

QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        default:
            out += next;
        }
    }
    return out;
}

// The keys to try, most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang.
QStringList localeKeys(const QString& locale) {
    QString rest = locale;
    QString modifier;
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
        modifier = rest.mid(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(u'.'); dot >= 0)
        rest.truncate(dot);
    QString country;
    if (const qsizetype underscore = rest.indexOf(u'_'); underscore >= 0) {
        country = rest.mid(underscore + 1);
        rest.truncate(underscore);
    }
    const QString& lang = rest;
    if (lang.isEmpty() || lang == u"C" || lang == u"POSIX")
        return {};
    QStringList keys;
    if (!country.isEmpty() && !modifier.isEmpty())
        keys << lang + u'_' + country + u'@' + modifier;
    if (!country.isEmpty())
        keys << lang + u'_' + country;
    if (!modifier.isEmpty())
        keys << lang + u'@' + modifier;
    keys << lang;
    return keys;
}

} // namespace

DesktopFileNames::DesktopFileNames(QStringList dataDirs, QString locale)
    : m_dataDirs(std::move(dataDirs)), m_locale(std::move(locale)) {}

DesktopFileNames DesktopFileNames::fromEnvironment() {
    QStringList dirs;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    dirs << home;
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : system.split(u':', Qt::SkipEmptyParts))
        dirs << dir;
    QString locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty())
            break;
    }
    return DesktopFileNames(dirs, locale);
}

bool DesktopFileNames::isDesktopId(const QString& id) {
    if (id.isEmpty() || id.size() > 255 || id.startsWith(u'.'))
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '.' || u == '_' || u == '-' || u == '+';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> DesktopFileNames::name(const QString& desktopId) {
    if (!isDesktopId(desktopId))
        return std::nullopt;
    if (const auto cached = m_cache.constFind(desktopId); cached != m_cache.constEnd())
        return *cached;
    const std::optional<QString> found = lookUp(desktopId);
    m_cache.insert(desktopId, found);
    return found;
}

std::optional<QString> DesktopFileNames::lookUp(const QString& desktopId) const {
    for (const QString& dir : m_dataDirs) {
        const QString path = dir + QStringLiteral("/applications/") + desktopId + QStringLiteral(".desktop");
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        // The first folder that has the file decides, readable or not. Only a regular file is
        // opened: a pipe of that name would block.
        if (!info.isFile() || info.size() > kMaxFileBytes)
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return readName(file.read(kMaxFileBytes), m_locale);
    }
    return std::nullopt;
}

std::optional<QString> DesktopFileNames::readName(const QByteArray& contents, const QString& locale) {
    const QStringList keys = localeKeys(locale);
    std::optional<QString> plain;
    std::optional<QString> localized;
    qsizetype localizedRank = keys.size();
    bool inEntry = false;
    const QString text = QString::fromUtf8(contents);
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = unescape(line.mid(equals + 1).trimmed());
        if (value.isEmpty())
            continue;
        if (key == u"Name") {
            if (!plain)
                plain = value;
        } else if (key.startsWith(u"Name[") && key.endsWith(u']')) {
            const QStringView tag = key.mid(5, key.size() - 6);
            for (qsizetype rank = 0; rank < localizedRank; ++rank) {
                if (keys[rank] == tag) {
                    localized = value;
                    localizedRank = rank;
                    break;
                }
            }
        }
    }
    return localized ? localized : plain;
}

} // namespace wobblefen
