#include "records/JSONFileStore.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace wobblefen {

namespace {

std::function<QDateTime()>& clockSource() {
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    return now;
}

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString genericDataBase() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

QString JSONFileStore::fileName() const {
    return QFileInfo(m_path).fileName();
}

void JSONFileStore::setClockForTesting(std::function<QDateTime()> now) {
    clockSource() = now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); };
}

std::optional<QByteArray> JSONFileStore::readBytes() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void JSONFileStore::ensureDirectory(const QString& directory) {
    QDir dir(directory);
    if (dir.exists())
        return;
    if (!QDir().mkpath(directory))
        throw FileError(QStringLiteral("could not create folder %1").arg(directory));
    QFile::setPermissions(directory, kOwnerOnlyFolder);
}

void JSONFileStore::writeBytes(const QByteArray& bytes) const {
    ensureDirectory(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("could not open %1: %2").arg(fileName(), file.errorString()));
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(QStringLiteral("could not write %1: %2").arg(fileName(), reason));
    }
    if (!file.commit())
        throw FileError(QStringLiteral("could not replace %1: %2").arg(fileName(), file.errorString()));
}

void JSONFileStore::moveAside(const QString& reason) const {
    const QDateTime now = clockSource()();
    const QString base = m_path + QStringLiteral(".corrupt-") + fileTimestamp(now);
    // Never leave an undecodable file where the next save would overwrite it: take a free name.
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    if (QFile::rename(m_path, target)) {
        // The sweep of old set-aside files ages them from now, not from their content's time.
        QFile moved(target);
        if (moved.open(QIODevice::ReadWrite))
            moved.setFileTime(now, QFileDevice::FileModificationTime);
    }
    rurezLog(QStringLiteral("corrupt store %1 moved to %2: %3")
                 .arg(fileName(), QFileInfo(target).fileName(), reason));
}

void JSONFileStore::remove() const {
    QFile::remove(m_path);
}

QString JSONFileStore::defaultDirectory() {
    return genericDataBase() + QStringLiteral("/Wobblefen");
}

void JSONFileStore::migrateLegacyDefaultDirectory(const QString& base) {
    const QString root = base.isEmpty() ? genericDataBase() : base;
    const QString former = root + QStringLiteral("/TarvoRurez");
    const QString current = root + QStringLiteral("/Wobblefen");
    const QFileInfo formerInfo(former);
    if (!formerInfo.isDir() || formerInfo.isSymLink())
        return;
    if (QFileInfo::exists(current) || QFileInfo(current).isSymLink())
        return;
    if (!QDir().rename(former, current))
        rurezLog(QStringLiteral("legacy data directory migration failed"),
                 QStringLiteral("could not move %1 to %2").arg(former, current));
}

} // namespace wobblefen
