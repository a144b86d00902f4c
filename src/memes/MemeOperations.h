#pragma once

#include "memes/MemeLibrary.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace wobblefen {

// The coordinator's meme library operations: each awaits the library and, when it succeeds,
// publishes the library's summary line through `publishSummary` (the coordinator's
// memeLibrarySummary). A failure is handed on unchanged and publishes nothing. Lives on the GUI
// thread beside the library, which must outlive it.
class MemeOperations final : public QObject {
    Q_OBJECT
public:
    using PublishSummary = std::function<void(const QString&)>;

    MemeOperations(MemeLibrary& library, PublishSummary publishSummary, QObject* parent = nullptr);

    MemeLibrary& library() const { return *m_library; }

    QCoro::Task<void> reloadMemeLibrary();
    QList<MemeManifestEntry> memeUserEntries() const { return m_library->userEntries(); }
    QList<MemeFolder> memeFolders() const { return m_library->folders(); }
    QList<MemeManifestEntry> memeFolderEntries(const QString& folderID) const {
        return m_library->folderEntries(folderID);
    }
    QCoro::Task<MemeLibrary::ImportResult>
    importMemeImages(QStringList files, std::optional<MemeEmotion> emotion, QString folder);
    QCoro::Task<void> setMemeTag(QString file, MemeEmotion emotion, bool enabled, QString folder);
    QCoro::Task<void> setMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> clearMemeMascotSlot(MemeMascotSlot slot, QString file, QString folder);
    QCoro::Task<void> deleteMeme(QString file, QString folder);
    QCoro::Task<QString> createMemeFolder(QString name);
    QCoro::Task<QString> renameMemeFolder(QString folderID, QString newName);
    QCoro::Task<void> deleteMemeFolder(QString folderID);
    QCoro::Task<void> setMemeFolderEnabled(QString folderID, bool enabled);
    QCoro::Task<void> moveMeme(QString memeID, QString from, QString toFolder);
    // Publishes nothing: an export changes nothing in the library.
    QCoro::Task<void> exportMemePack(QString destination);
    QCoro::Task<MemeLibrary::ImportResult> importMemePack(QString archive);

private:
    void publish();

    QPointer<MemeLibrary> m_library;
    PublishSummary m_publishSummary;
};

} // namespace wobblefen
