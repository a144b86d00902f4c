#pragma once

#include "memes/MemeFolder.h"
#include "ui/memes/MemeDropItem.h"
#include "ui/memes/MemeFolderDialog.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace wobblefen {

class MemeFolderRow;
class MemeOperations;

// The meme library editor's folder sidebar: a row per folder (the user's, then the community
// packs), the "New folder" button, the three folder alerts and the folder commands behind them.
// It knows nothing of the editor: the editor hands it the meme operations, the folders to show and
// what to do on a selection, a drop, a pack submission or "Browse…"; a folder command ends by
// handing the editor its outcome, on which the editor selects, reports and reloads.
class MemeLibraryEditorFolders final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 210;

    // What an ended folder command asks of the editor: the folder to select (none keeps the
    // selection) and the status line (none keeps the line).
    struct Outcome {
        std::optional<QString> select;
        std::optional<QString> status;
    };

    struct Callbacks {
        std::function<void(const QString& folderID)> onSelect;
        // Cards, files or images dropped on a folder's row.
        std::function<void(QList<MemeDropItem> items, const MemeFolder& folder)> onDrop;
        std::function<void(const MemeFolder& folder)> onSubmitPack;
        std::function<void()> onBrowseCommunity;
        // Applies a command's outcome and reloads; the command ends when it does.
        std::function<QCoro::Task<void>(Outcome outcome)> onCommandDone;
    };

    MemeLibraryEditorFolders(MemeOperations& operations, Callbacks callbacks, QWidget* parent = nullptr);

    // Rows for `folders`, the one of `selectedID` marked; the scroll position is kept.
    void showFolders(const QList<MemeFolder>& folders, const QString& selectedID);

    QList<MemeFolderRow*> folderRows() const { return m_rows; }

    // "New folder": the new-folder alert, its field empty.
    void showNewFolderDialog();
    // A row's "Rename folder…" and "Delete folder…": the alerts for that folder.
    void startRename(const MemeFolder& folder);
    void startDelete(const MemeFolder& folder);
    // The alerts' confirming buttons; each reads its inputs at once and starts one task.
    void createFolder();
    void renameFolder();
    void deleteFolder();
    void setFolderEnabled(const MemeFolder& folder, bool enabled);
    void unsubscribe(const MemeFolder& folder);

    const QString& newFolderName() const { return m_newFolderName; }
    const std::optional<MemeFolder>& renameTarget() const { return m_renameTarget; }
    const QString& renameName() const { return m_renameName; }
    const std::optional<MemeFolder>& deleteTarget() const { return m_deleteTarget; }
    // The alerts while they are shown, else null.
    MemeFolderDialog* newFolderDialog() const { return m_newFolderDialog; }
    MemeFolderDialog* renameDialog() const { return m_renameDialog; }
    MemeFolderDialog* deleteDialog() const { return m_deleteDialog; }

private:
    // One row with the callbacks its kind of folder gets.
    MemeFolderRow* folderRow(const MemeFolder& folder, bool isSelected);
    void start(QCoro::Task<void> task);
    QCoro::Task<void> finish(Outcome outcome);
    QCoro::Task<void> createFolderTask(QString name);
    QCoro::Task<void> renameFolderTask(QString folderID, QString newName);
    QCoro::Task<void> deleteFolderTask(MemeFolder folder);
    QCoro::Task<void> setFolderEnabledTask(MemeFolder folder, bool enabled);
    QCoro::Task<void> unsubscribeTask(MemeFolder folder);

    MemeOperations* m_operations;
    Callbacks m_callbacks;

    QString m_newFolderName;
    std::optional<MemeFolder> m_renameTarget;
    QString m_renameName;
    std::optional<MemeFolder> m_deleteTarget;
    QPointer<MemeFolderDialog> m_newFolderDialog;
    QPointer<MemeFolderDialog> m_renameDialog;
    QPointer<MemeFolderDialog> m_deleteDialog;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_host = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QList<QWidget*> m_items;
    QList<MemeFolderRow*> m_rows;
};

} // namespace wobblefen
