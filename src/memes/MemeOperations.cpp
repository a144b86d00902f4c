#include "memes/MemeOperations.h"

namespace wobblefen {

MemeOperations::MemeOperations(MemeLibrary& library, PublishSummary publishSummary, QObject* parent)
    : QObject(parent), m_library(&library), m_publishSummary(std::move(publishSummary)) {}

void MemeOperations::publish() {
    if (m_library && m_publishSummary)
        m_publishSummary(m_library->summaryLine());
}

// Every operation: await the library (a failure propagates before anything is published), then
// publish when this object is still there.

QCoro::Task<void> MemeOperations::reloadMemeLibrary() {
    QPointer<MemeOperations> self(this);
    co_await m_library->reload();
    if (self)
        publish();
}

QCoro::Task<MemeLibrary::ImportResult>
MemeOperations::importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder) {
    QPointer<MemeOperations> self(this);
    MemeLibrary::ImportResult result = co_await m_library->importImages(files, emotion, folder);
    if (self)
        publish();
    co_return result;
}

QCoro::Task<void> MemeOperations::setMemeTag(QString file, MemeEmotion emotion, bool enabled,
                                             QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setTag(file, emotion, enabled, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setMascotMeme(slot, file, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->clearMascotMeme(slot, file, folder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::deleteMeme(QString file, QString folder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->deleteMeme(file, folder);
    if (self)
        publish();
}

QCoro::Task<QString> MemeOperations::createMemeFolder(QString name) {
    QPointer<MemeOperations> self(this);
    const QString id = co_await m_library->createFolder(name);
    if (self)
        publish();
    co_return id;
}

QCoro::Task<QString> MemeOperations::renameMemeFolder(QString folderID, QString newName) {
    QPointer<MemeOperations> self(this);
    const QString id = co_await m_library->renameFolder(folderID, newName);
    if (self)
        publish();
    co_return id;
}

QCoro::Task<void> MemeOperations::deleteMemeFolder(QString folderID) {
    QPointer<MemeOperations> self(this);
    co_await m_library->deleteFolder(folderID);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::setMemeFolderEnabled(QString folderID, bool enabled) {
    QPointer<MemeOperations> self(this);
    co_await m_library->setFolderEnabled(folderID, enabled);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::moveMeme(QString memeID, QString from, QString toFolder) {
    QPointer<MemeOperations> self(this);
    co_await m_library->moveToFolder(memeID, from, toFolder);
    if (self)
        publish();
}

QCoro::Task<void> MemeOperations::exportMemePack(QString destination) {
    co_await m_library->exportPack(destination);
}

QCoro::Task<MemeLibrary::ImportResult> MemeOperations::importMemePack(QString archive) {
    QPointer<MemeOperations> self(this);
    MemeLibrary::ImportResult result = co_await m_library->importPack(archive);
    if (self)
        publish();
    co_return result;
}

} // namespace wobblefen
