// The meme operations the library editor, the community browser and the pack submission sheet
// call on the coordinator; the meme operations object keeps the published library summary current.
#include "coordinator/VovCoordinator.h"

#include "memes/MemeOperations.h"

namespace wobblefen {

const QString& VovCoordinator::memeLibrarySummary() const {
    return m_memeOperations->summary();
}

void VovCoordinator::setMemeLibrarySummary(const QString& summary) {
    m_memeOperations->setSummary(summary);
}

QCoro::Task<void> VovCoordinator::reloadMemeLibrary() {
    return m_memeOperations->reloadMemeLibrary();
}

QList<MemeManifestEntry> VovCoordinator::memeUserEntries() const {
    return m_memeOperations->memeUserEntries();
}

QList<MemeFolder> VovCoordinator::memeFolders() const {
    return m_memeOperations->memeFolders();
}

QList<MemeManifestEntry> VovCoordinator::memeFolderEntries(const QString& folderID) const {
    return m_memeOperations->memeFolderEntries(folderID);
}

QCoro::Task<MemeLibrary::ImportResult>
VovCoordinator::importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder) {
    return m_memeOperations->importMemeImages(std::move(files), emotion, std::move(folder));
}

QCoro::Task<void> VovCoordinator::setMemeTag(QString file, MemeEmotion emotion, bool enabled,
                                             QString folder) {
    return m_memeOperations->setMemeTag(std::move(file), emotion, enabled, std::move(folder));
}

QCoro::Task<void> VovCoordinator::setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    return m_memeOperations->setMemeMascotSlot(slot, std::move(file), std::move(folder));
}

QCoro::Task<void> VovCoordinator::clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    return m_memeOperations->clearMemeMascotSlot(slot, std::move(file), std::move(folder));
}

QCoro::Task<void> VovCoordinator::deleteMeme(QString file, QString folder) {
    return m_memeOperations->deleteMeme(std::move(file), std::move(folder));
}

QCoro::Task<QString> VovCoordinator::createMemeFolder(QString name) {
    return m_memeOperations->createMemeFolder(std::move(name));
}

QCoro::Task<QString> VovCoordinator::renameMemeFolder(QString folderID, QString newName) {
    return m_memeOperations->renameMemeFolder(std::move(folderID), std::move(newName));
}

QCoro::Task<void> VovCoordinator::deleteMemeFolder(QString folderID) {
    return m_memeOperations->deleteMemeFolder(std::move(folderID));
}

QCoro::Task<void> VovCoordinator::setMemeFolderEnabled(QString folderID, bool enabled) {
    return m_memeOperations->setMemeFolderEnabled(std::move(folderID), enabled);
}

QCoro::Task<void> VovCoordinator::moveMeme(QString memeID, QString from, QString toFolder) {
    return m_memeOperations->moveMeme(std::move(memeID), std::move(from), std::move(toFolder));
}

QCoro::Task<void> VovCoordinator::exportMemePack(QString destination) {
    return m_memeOperations->exportMemePack(std::move(destination));
}

QCoro::Task<MemeLibrary::ImportResult> VovCoordinator::importMemePack(QString archive) {
    return m_memeOperations->importMemePack(std::move(archive));
}

QCoro::Task<QList<CommunityFolder>> VovCoordinator::communityMemeFolders() {
    return m_memeOperations->communityMemeFolders();
}

QStringList VovCoordinator::communitySubscriptions() const {
    return m_memeOperations->communitySubscriptions();
}

QCoro::Task<void> VovCoordinator::refreshCommunityMemes() {
    return m_memeOperations->refreshCommunityMemes(m_clock->now());
}

QCoro::Task<void> VovCoordinator::subscribeToCommunityFolder(QString name) {
    return m_memeOperations->subscribeToCommunityFolder(std::move(name), m_clock->now());
}

QCoro::Task<void> VovCoordinator::unsubscribeFromCommunityFolder(QString folderID) {
    return m_memeOperations->unsubscribeFromCommunityFolder(std::move(folderID));
}

QCoro::Task<MemePackSubmissionAck> VovCoordinator::submitMemeFolderToCommunity(QString folderID, QString name,
                                                                               std::optional<QString> note) {
    return m_memeOperations->submitMemeFolderToCommunity(std::move(folderID), std::move(name),
                                                         std::move(note));
}

QCoro::Task<MemeSubmissionsMine> VovCoordinator::myMemeSubmissions() {
    return m_memeOperations->myMemeSubmissions();
}

} // namespace wobblefen
