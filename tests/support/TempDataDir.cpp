#include "TempDataDir.h"

#include <QDir>
#include <QFile>

#include <ctime>

namespace wobblefen::test {

QByteArray TempDataDir::read(const QString& name) const {
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TempDataDir::write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

bool TempDataDir::exists(const QString& name) const {
    return QFile::exists(file(name));
}

QStringList TempDataDir::entries() const {
    return entriesOf(path());
}

QStringList entriesOf(const QString& folder) {
    const QString temporaries = QStringLiteral(".wobblefen-unfinished");
    QStringList names;
    for (const QString& name : QDir(folder).entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name != temporaries) {
            names << name;
            continue;
        }
        for (const QString& inside :
             QDir(folder + u'/' + name)
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDir::Name)) {
            if (inside != QStringLiteral("ABOUT"))
                names << name + u'/' + inside;
        }
    }
    return names;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : m_previous(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    qputenv("TZ", m_previous);
    tzset();
}

} // namespace wobblefen::test
