// The editor's drops: files, images and cards dropped on a section or a folder's row, each imported
// (an image first written out as PNG) or moved, and the outcome in the status line.
#include "ui/memes/MemeLibraryEditorView.h"

#include "core/Json.h"
#include "core/Text.h"
#include "memes/MemeOperations.h"
#include "ui/memes/MemeDrag.h"
#include "wire/MemeEmotion.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent>

#include <fcntl.h>
#include <unistd.h>

namespace wobblefen {

void MemeLibraryEditorView::handleDrop(QList<MemeDropItem> items, std::optional<QString> tag) {
    for (MemeDropItem& item : items) {
        if (item.kind == MemeDropItem::Kind::file)
            start(importURLs({item.path}, tag, std::nullopt));
        else if (item.kind == MemeDropItem::Kind::image)
            start(convertAndImport(std::move(item), tag, std::nullopt));
    }
}

void MemeLibraryEditorView::handleSidebarDrop(QList<MemeDropItem> items, MemeFolder folder) {
    if (folder.isCommunity)
        return;
    for (MemeDropItem& item : items) {
        switch (item.kind) {
        case MemeDropItem::Kind::card:
            // Any client can offer the card type: only a plain name reaches the move.
            if (const auto name = MemeDrag::plainFileName(item.data))
                start(moveMeme(*name, folder.id));
            break;
        case MemeDropItem::Kind::file:
            start(importURLs({item.path}, std::nullopt, folder.id));
            break;
        case MemeDropItem::Kind::image:
            start(convertAndImport(std::move(item), std::nullopt, folder.id));
            break;
        }
    }
}

QCoro::Task<void> MemeLibraryEditorView::convertAndImport(MemeDropItem item, std::optional<QString> tag,
                                                          std::optional<QString> folder) {
    QPointer<MemeLibraryEditorView> self(this);
    const QByteArray png = co_await QtConcurrent::run(&pngDataForDrop, item);
    if (!self || png.isEmpty())
        co_return;
    co_await importImageData(png, std::move(tag), std::move(folder));
}

QString MemeLibraryEditorView::targetFolder(const std::optional<QString>& folder) const {
    if (folder)
        return *folder;
    return isReadOnly() ? kMyMemes : m_selectedFolderID;
}

QCoro::Task<void> MemeLibraryEditorView::importURLs(QStringList files, std::optional<QString> tag,
                                                    std::optional<QString> folder) {
    QPointer<MemeLibraryEditorView> self(this);
    MemeOperations* ops = m_operations;
    const QString target = targetFolder(folder);
    const std::optional<MemeMascotSlot> slot = tag ? enumFromName<MemeMascotSlot>(*tag) : std::nullopt;
    const std::optional<MemeEmotion> emotion =
        tag && !slot ? enumFromName<MemeEmotion>(*tag) : std::optional<MemeEmotion>{};
    const MemeLibrary::ImportResult result = co_await ops->importMemeImages(files, emotion, target);
    if (slot)
        for (const QString& name : result.imported)
            co_await ops->setMemeMascotSlot(*slot, name, target);
    if (!self)
        co_return;
    co_await reload();
    if (!self)
        co_return;
    setStatus(statusLine(result, slot));
    Q_EMIT operationFinished();
}

std::optional<QString> MemeLibraryEditorView::writeDroppedImage(const QByteArray& png) {
    if (!m_dropFolder || !m_dropFolder->isValid())
        m_dropFolder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/wobblefen-drop-XXXXXX"));
    if (!m_dropFolder->isValid())
        return std::nullopt;
    const QString path = m_dropFolder->filePath(QStringLiteral("dropped-meme-") +
                                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                                QStringLiteral(".png"));
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    qsizetype written = 0;
    while (written < png.size()) {
        const ssize_t n = ::write(fd, png.constData() + written, size_t(png.size() - written));
        if (n <= 0) {
            ::close(fd);
            QFile::remove(path);
            return std::nullopt;
        }
        written += n;
    }
    if (::close(fd) != 0) {
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

QCoro::Task<void> MemeLibraryEditorView::importImageData(QByteArray png, std::optional<QString> tag,
                                                         std::optional<QString> folder) {
    QPointer<MemeLibraryEditorView> self(this);
    MemeOperations* ops = m_operations;
    const std::optional<QString> file = writeDroppedImage(png);
    if (!file) {
        setStatus(QStringLiteral("Couldn't read the dropped image."));
        co_return;
    }
    const std::optional<MemeMascotSlot> slot = tag ? enumFromName<MemeMascotSlot>(*tag) : std::nullopt;
    const std::optional<MemeEmotion> emotion =
        tag && !slot ? enumFromName<MemeEmotion>(*tag) : std::optional<MemeEmotion>{};
    // The slot goes to the folder the image went into, even if the selection changes meanwhile.
    const QString target = targetFolder(folder);
    const QStringList sources{*file};
    // The library's import and slot calls do not fail.
    const MemeLibrary::ImportResult result = co_await ops->importMemeImages(sources, emotion, target);
    if (slot)
        for (const QString& name : result.imported)
            co_await ops->setMemeMascotSlot(*slot, name, target);
    QFile::remove(*file);
    if (!self)
        co_return;
    co_await reload();
    if (!self)
        co_return;
    setStatus(statusLine(result, slot));
    Q_EMIT operationFinished();
}

QString MemeLibraryEditorView::statusLine(const MemeLibrary::ImportResult& result,
                                          std::optional<MemeMascotSlot> slot) {
    QStringList parts;
    if (!result.imported.isEmpty())
        parts << QStringLiteral("Added %1").arg(result.imported.size());
    if (!result.failed.isEmpty()) {
        // A pack may list any number of names, each of any length: a few of them stand for all.
        QStringList shown;
        for (const QString& name : result.failed.first(std::min(result.failed.size(), kStatusNamesShown)))
            shown << (Text::graphemeCount(name) > kStatusNameCharacters
                          ? Text::graphemePrefix(name, kStatusNameCharacters - 1) + u'\u2026'
                          : name);
        QString names = shown.join(u", ");
        if (result.failed.size() > shown.size())
            names += QStringLiteral(" and ") + QString::number(result.failed.size() - shown.size()) +
                     QStringLiteral(" more");
        parts << QStringLiteral("couldn't use ") + QString::number(result.failed.size()) +
                     QStringLiteral(": ") + names;
    }
    if (slot && !result.imported.isEmpty())
        parts << result.imported.last() + QStringLiteral(" is the new ") + displayName(*slot).toLower() +
                     QStringLiteral(" mascot");
    return parts.isEmpty() ? QStringLiteral("Nothing imported.") : parts.join(u"; ") + u'.';
}

} // namespace wobblefen
