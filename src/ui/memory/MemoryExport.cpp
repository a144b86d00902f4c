#include "ui/memory/MemoryExport.h"

#include "core/Log.h"
#include "ui/kit/Dialogs.h"

#include <QSaveFile>

namespace wobblefen::MemoryExport {

std::optional<QString> write(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QCoro::Task<Outcome> save(QPointer<QWidget> parent, std::shared_ptr<Dialogs> dialogs, QString text) {
    const std::optional<QString> path = co_await dialogs->chooseSaveFile(parent, kSuggestedFileName);
    if (!path)
        co_return Outcome::cancelled;
    if (const std::optional<QString> reason = write(*path, text)) {
        // Said out loud: otherwise the user believes the memory was saved.
        rurezLog(QStringLiteral("memory export failed"), *reason);
        dialogs->showError(parent, QStringLiteral("Couldn't save the memory export: ") + *reason);
        co_return Outcome::failed;
    }
    co_return Outcome::saved;
}

} // namespace wobblefen::MemoryExport
