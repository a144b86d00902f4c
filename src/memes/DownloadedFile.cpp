#include "memes/DownloadedFile.h"

#include "records/PartialFile.h"

#include <QCryptographicHash>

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
    const auto failure = PartialFile::replace(path, bytes);
    if (!failure)
        return std::nullopt;
    if (failure->step == PartialFile::Failure::Step::replace)
        return QStringLiteral("could not replace %1: %2").arg(path, failure->reason);
    return QStringLiteral("could not write %1: %2").arg(path, failure->reason);
}

} // namespace wobblefen::DownloadedFile
