#pragma once

#include "memes/MemeFolder.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeManifestEntry.h"
#include "memes/MemeMascotSlot.h"
#include "ui/memes/MemeDropItem.h"
#include "ui/memes/MemeLibraryEditorFolders.h"

#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QAbstractButton;
class QScrollArea;
class QTemporaryDir;
class QVBoxLayout;

namespace wobblefen {

class FileDialogs;
class KitLabel;
class MemeOperations;
class MemeSectionView;

// The sheet in which the user curates the meme library: the selected folder's memes sorted into
// the two mascot slots, the Inbox of untagged memes and one section per emotion. Every change goes
// through the coordinator's meme operations, after which the lists load again; the view keeps no
// other copy of the library. The settings page creates it with the coordinator's MemeOperations and
// shows it with open(). Its code is split by job: MemeLibraryEditorView.cpp (the sheet, its sections
// and the meme operations), MemeLibraryEditorDrops.cpp (the drops that import or move) and
// MemeLibraryEditorPacks.cpp (pack import and export).
class MemeLibraryEditorView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 820;
    static constexpr int kMinHeight = 480;
    static inline const QString kMyMemes = QStringLiteral("my-memes");

    // The community browser sheet, made on demand; the editor reloads when it finishes.
    using BrowserFactory = std::function<QDialog*(QWidget* parent)>;
    // The pack submission sheet for one folder; `submitted` receives the pack's name and number of
    // files.
    using SubmissionFactory = std::function<QDialog*(QWidget* parent, const MemeFolder& folder,
                                                     std::function<void(QString name, int count)> submitted)>;

    explicit MemeLibraryEditorView(MemeOperations& operations, QWidget* parent = nullptr);
    ~MemeLibraryEditorView() override;

    void setCommunityBrowserFactory(BrowserFactory factory) { m_browserFactory = std::move(factory); }
    void setSubmissionFactory(SubmissionFactory factory) { m_submissionFactory = std::move(factory); }
    // How "Open folder" shows a folder (the desktop's file manager unless replaced).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }
    // The file choosers of the pack import and export (the desktop's unless replaced).
    void setFileDialogs(std::shared_ptr<FileDialogs> dialogs);

    // ---- state ----
    const QList<MemeFolder>& folders() const { return m_folders; }
    const QString& selectedFolderID() const { return m_selectedFolderID; }
    const QList<MemeManifestEntry>& entries() const { return m_entries; }
    const QString& status() const { return m_status; }
    std::optional<MemeFolder> selectedFolder() const;
    bool isReadOnly() const;
    QString directory() const;
    QList<MemeFolder> moveTargets() const;
    QList<MemeManifestEntry> untaggedEntries() const;
    QList<MemeSectionView*> sections() const { return m_sections; }

    // Selecting another folder loads its entries; a load for an earlier selection is discarded.
    void setSelectedFolderID(const QString& folderID);

    QCoro::Task<void> reload();
    QCoro::Task<void> reloadEntries();

    // ---- meme operations (no confirmation) ----
    void removeTag(const QString& file, const QString& tag);
    void deleteMeme(const QString& file);
    QCoro::Task<void> moveMeme(QString file, QString folderID);

    // ---- drops and import ----
    void handleDrop(QList<MemeDropItem> items, std::optional<QString> tag);
    void handleSidebarDrop(QList<MemeDropItem> items, MemeFolder folder);
    QCoro::Task<void> importURLs(QStringList files, std::optional<QString> tag,
                                 std::optional<QString> folder);
    QCoro::Task<void> importImageData(QByteArray png, std::optional<QString> tag,
                                      std::optional<QString> folder);

    // The status line after an import: at most kStatusNamesShown failed names ("and N more" for the
    // rest), each cut to kStatusNameCharacters.
    static QString statusLine(const MemeLibrary::ImportResult& result, std::optional<MemeMascotSlot> slot);
    static constexpr qsizetype kStatusNamesShown = 5;
    static constexpr int kStatusNameCharacters = 60;

    void openCommunityBrowser();
    void openSubmission(const MemeFolder& folder);

    // ---- folder sidebar ----
    // The sidebar with its rows, its folder alerts and the folder commands.
    MemeLibraryEditorFolders* sidebar() const { return m_sidebar; }

    // ---- packs ----
    // "Import pack…": one zip archive chosen, imported into My Memes.
    void importPack();
    // "Export pack…": My Memes written as a zip archive where the user says.
    void exportPack();

Q_SIGNALS:
    // Every import, move, deletion, tag removal, folder command or pack import or export ended and
    // the lists were reloaded where the operation reloads them.
    void operationFinished();
    void statusChanged(const QString& status);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QFrame* divider(QWidget* parent, QFrame::Shape shape);
    void start(QCoro::Task<void> task);
    void setStatus(const QString& status);
    void rebuildSections();
    QString targetFolder(const std::optional<QString>& folder) const;
    QCoro::Task<void> removeTagTask(QString file, QString tag);
    QCoro::Task<void> deleteMemeTask(QString file);
    QCoro::Task<void> convertAndImport(MemeDropItem item, std::optional<QString> tag,
                                       std::optional<QString> folder);
    std::optional<QString> writeDroppedImage(const QByteArray& png);
    MemeLibraryEditorFolders* buildSidebar();
    void rebuildSidebar();
    // A folder command's end: its selection and status, then the lists load again.
    static QCoro::Task<void> finishFolderCommand(QPointer<MemeLibraryEditorView> self,
                                                 MemeLibraryEditorFolders::Outcome outcome);
    QCoro::Task<void> importPackTask(QString archive);
    QCoro::Task<void> exportPackTask(QString destination);

    MemeOperations* m_operations;
    QList<MemeFolder> m_folders;
    QString m_selectedFolderID = kMyMemes;
    QList<MemeManifestEntry> m_entries;
    QString m_status;
    bool m_loadedOnce = false;

    BrowserFactory m_browserFactory;
    SubmissionFactory m_submissionFactory;
    std::function<void(const QUrl&)> m_openUrl;
    std::shared_ptr<FileDialogs> m_fileDialogs;
    std::unique_ptr<QTemporaryDir> m_dropFolder;

    QAbstractButton* m_submitButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sectionHost = nullptr;
    QVBoxLayout* m_sectionLayout = nullptr;
    QList<MemeSectionView*> m_sections;
    KitLabel* m_statusLabel = nullptr;

    MemeLibraryEditorFolders* m_sidebar = nullptr;
};

} // namespace wobblefen
