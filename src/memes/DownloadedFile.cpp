#include "memes/DownloadedFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace wobblefen::DownloadedFile {

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> mismatch(const QByteArray& body, std::optional<qint64> listedBytes,
                                const std::optional<QString>& listedSha256, const QString& listing) {
    if (listedBytes && body.size() != *listedBytes)
        return QStringLiteral("received %1 bytes, %2 gave %3")
            .arg(body.size())
            .arg(listing)
            .arg(*listedBytes);
    if (listedSha256 && !listedSha256->isEmpty()) {
        const QString received = sha256Hex(body);
        if (received.compare(*listedSha256, Qt::CaseInsensitive) != 0)
            return QStringLiteral("received SHA-256 %1, %2 gave %3").arg(received, listing, *listedSha256);
    }
    return std::nullopt;
}

std::optional<QString> place(const QString& path, const QByteArray& bytes) {
    // Hidden, so that neither the library nor the backup takes a leftover of a crash for a meme.
    QTemporaryFile temporary(QFileInfo(path).absolutePath() + QStringLiteral("/.download-XXXXXX"));
    if (!temporary.open())
        return QStringLiteral("could not write %1: %2").arg(path, temporary.errorString());
    if (temporary.write(bytes) != bytes.size() || !temporary.flush())
        return QStringLiteral("could not write %1: %2").arg(path, temporary.errorString());
    // On disk before the name points at it: a crash leaves the old file or the whole new one.
    if (::fsync(temporary.handle()) != 0)
        return QStringLiteral("could not write %1: %2").arg(path, qt_error_string(errno));
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(path);
    // rename() replaces a link at `path` rather than writing through it.
    if (std::rename(from.constData(), to.constData()) != 0)
        return QStringLiteral("could not replace %1: %2").arg(path, qt_error_string(errno));
    temporary.setAutoRemove(false);
    return std::nullopt;
}

} // namespace wobblefen::DownloadedFile
