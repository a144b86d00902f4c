// The meme operations the library editor, the community browser and the pack submission sheet
// call on the coordinator; the meme operations object keeps the published library summary current.
#include "coordinator/VovCoordinator.h"

#include "memes/MemeOperations.h"

namespace wobblefen {

const QString& VovCoordinator::memeLibrarySummary() const {
    return m_services.memeOperations->summary();
}

void VovCoordinator::setMemeLibrarySummary(const QString& summary) {
    m_services.memeOperations->setSummary(summary);
}

QCoro::Task<void> VovCoordinator::reloadMemeLibrary() {
    return m_services.memeOperations->reloadMemeLibrary();
}

QList<MemeManifestEntry> VovCoordinator::memeUserEntries() const {
    return m_services.memeOperations->memeUserEntries();
}

QList<MemeFolder> VovCoordinator::memeFolders() const {
    return m_services.memeOperations->memeFolders();
}

QList<MemeManifestEntry> VovCoordinator::memeFolderEntries(const QString& folderID) const {
    return m_services.memeOperations->memeFolderEntries(folderID);
}

QCoro::Task<MemeLibrary::ImportResult>
VovCoordinator::importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder) {
    return m_services.memeOperations->importMemeImages(std::move(files), emotion, std::move(folder));
}

QCoro::Task<void> VovCoordinator::setMemeTag(QString file, MemeEmotion emotion, bool enabled,
                                             QString folder) {
    return m_services.memeOperations->setMemeTag(std::move(file), emotion, enabled, std::move(folder));
}

QCoro::Task<void> VovCoordinator::setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    return m_services.memeOperations->setMemeMascotSlot(slot, std::move(file), std::move(folder));
}

QCoro::Task<void> VovCoordinator::clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder) {
    return m_services.memeOperations->clearMemeMascotSlot(slot, std::move(file), std::move(folder));
}

QCoro::Task<void> VovCoordinator::deleteMeme(QString file, QString folder) {
    return m_services.memeOperations->deleteMeme(std::move(file), std::move(folder));
}

QCoro::Task<QString> VovCoordinator::createMemeFolder(QString name) {
    return m_services.memeOperations->createMemeFolder(std::move(name));
}

QCoro::Task<QString> VovCoordinator::renameMemeFolder(QString folderID, QString newName) {
    return m_services.memeOperations->renameMemeFolder(std::move(folderID), std::move(newName));
}

QCoro::Task<void> VovCoordinator::deleteMemeFolder(QString folderID) {
    return m_services.memeOperations->deleteMemeFolder(std::move(folderID));
}

QCoro::Task<void> VovCoordinator::setMemeFolderEnabled(QString folderID, bool enabled) {
    return m_services.memeOperations->setMemeFolderEnabled(std::move(folderID), enabled);
}

QCoro::Task<void> VovCoordinator::moveMeme(QString memeID, QString from, QString toFolder) {
    return m_services.memeOperations->moveMeme(std::move(memeID), std::move(from), std::move(toFolder));
}

QCoro::Task<void> VovCoordinator::exportMemePack(QString destination) {
    return m_services.memeOperations->exportMemePack(std::move(destination));
}

QCoro::Task<MemeLibrary::ImportResult> VovCoordinator::importMemePack(QString archive) {
    return m_services.memeOperations->importMemePack(std::move(archive));
}

QCoro::Task<QList<CommunityFolder>> VovCoordinator::communityMemeFolders() {
    return m_services.memeOperations->communityMemeFolders();
}

QStringList VovCoordinator::communitySubscriptions() const {
    return m_services.memeOperations->communitySubscriptions();
}

QCoro::Task<void> VovCoordinator::refreshCommunityMemes() {
    return m_services.memeOperations->refreshCommunityMemes(m_clock->now());
}

QCoro::Task<void> VovCoordinator::subscribeToCommunityFolder(QString name) {
    return m_services.memeOperations->subscribeToCommunityFolder(std::move(name), m_clock->now());
}

QCoro::Task<void> VovCoordinator::unsubscribeFromCommunityFolder(QString folderID) {
    return m_services.memeOperations->unsubscribeFromCommunityFolder(std::move(folderID));
}

QCoro::Task<MemePackSubmissionAck> VovCoordinator::submitMemeFolderToCommunity(QString folderID, QString name,
                                                                               std::optional<QString> note) {
    return m_services.memeOperations->submitMemeFolderToCommunity(std::move(folderID), std::move(name),
                                                                  std::move(note));
}

QCoro::Task<MemeSubmissionsMine> VovCoordinator::myMemeSubmissions() {
    return m_services.memeOperations->myMemeSubmissions();
}

} // namespace wobblefen
