#include "core/PrivateFolder.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace wobblefen {

namespace {

constexpr mode_t kOwnerOnlyFolderMode = 0700;

} // namespace

void ensurePrivateFolder(const QString& directory) {
    const QString target = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    QStringList missing;
    for (QString cursor = target; !QFileInfo(cursor).isDir();) {
        missing.prepend(cursor);
        const QString parent = QFileInfo(cursor).path();
        if (parent == cursor)
            break;
        cursor = parent;
    }
    // Made one by one so that parents are private too (a plain mkpath would leave them to the
    // umask); the mode is set again because a umask may also have taken owner bits away.
    for (const QString& path : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), kOwnerOnlyFolderMode) != 0) {
            const int error = errno;
            if (error == EEXIST && QFileInfo(path).isDir())
                continue; // made meanwhile by someone else: it keeps its mode
            throw FileError(
                QStringLiteral("could not create folder %1: %2").arg(path, qt_error_string(error)));
        }
        ::chmod(native.constData(), kOwnerOnlyFolderMode);
    }
}

} // namespace wobblefen
