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
    return QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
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
