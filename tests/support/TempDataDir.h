#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace wobblefen::test {

// A fresh data folder per test, removed afterwards.
class TempDataDir {
public:
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;
    bool exists(const QString& name) const;
    // Names of the entries in the folder, sorted, as entriesOf() gives them.
    QStringList entries() const;

private:
    QTemporaryDir m_dir;
};

// Names of the entries of `folder` (hidden ones too), sorted; the app's temporaries folder is given
// by what it holds besides its mark (".wobblefen-unfinished/<name>"), so a leftover shows and the
// folder alone does not.
QStringList entriesOf(const QString& folder);

// Sets TZ for the life of the object (and restores it).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();

private:
    QByteArray m_previous;
};

} // namespace wobblefen::test
