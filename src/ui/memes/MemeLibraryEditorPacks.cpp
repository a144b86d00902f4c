// The editor's pack import and export: the archive is chosen in the file chooser, the library does
// the rest, and the outcome goes to the status line.
#include "ui/memes/MemeLibraryEditorView.h"

#include "core/Error.h"
#include "memes/MemeOperations.h"
#include "ui/kit/FileDialogs.h"

namespace wobblefen {

namespace {

const QString kPackFilter = QStringLiteral("Meme packs (*.zip)");
const QString kProposedPackName = QStringLiteral("meme-pack.zip");

QString packErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

void MemeLibraryEditorView::setFileDialogs(std::shared_ptr<FileDialogs> dialogs) {
    if (dialogs)
        m_fileDialogs = std::move(dialogs);
}

void MemeLibraryEditorView::importPack() {
    QPointer<MemeLibraryEditorView> self(this);
    m_fileDialogs->chooseFileToOpen(this, kPackFilter, [self](const QString& archive) {
        if (self)
            self->start(self->importPackTask(archive));
    });
}

void MemeLibraryEditorView::exportPack() {
    QPointer<MemeLibraryEditorView> self(this);
    m_fileDialogs->chooseFileToSave(this, kProposedPackName, kPackFilter, [self](const QString& destination) {
        if (self)
            self->start(self->exportPackTask(destination));
    });
}

QCoro::Task<void> MemeLibraryEditorView::importPackTask(QString archive) {
    QPointer<MemeLibraryEditorView> self(this);
    std::optional<MemeLibrary::ImportResult> result;
    QString failure;
    try {
        result = co_await m_operations->importMemePack(archive);
    } catch (const std::exception& error) {
        failure = packErrorText(error);
    }
    if (!self)
        co_return;
    if (!result) {
        // Nothing changed: no reload.
        setStatus(QStringLiteral("Import failed: ") + failure);
        Q_EMIT operationFinished();
        co_return;
    }
    // The new memes are on screen by the time the line reports them.
    co_await reload();
    if (!self)
        co_return;
    setStatus(statusLine(*result, std::nullopt));
    Q_EMIT operationFinished();
}

// An export changes nothing in the library: no reload either way. An empty My Memes still goes to
// the library, which decides.
QCoro::Task<void> MemeLibraryEditorView::exportPackTask(QString destination) {
    QPointer<MemeLibraryEditorView> self(this);
    QString status = QStringLiteral("Pack exported — share it anywhere.");
    try {
        co_await m_operations->exportMemePack(destination);
    } catch (const std::exception& error) {
        status = QStringLiteral("Export failed: ") + packErrorText(error);
    }
    if (!self)
        co_return;
    setStatus(status);
    Q_EMIT operationFinished();
}

} // namespace wobblefen
