#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace wobblefen {

class Dialogs;

// Saving the memory export as a text file where the user chooses: the memory inspector's and the
// Advanced settings page's "Export".
namespace MemoryExport {

inline const QString kSuggestedFileName = QStringLiteral("wobblefen-memory.txt");

enum class Outcome { saved, cancelled, failed };

// Asks where to save `text` (proposing "wobblefen-memory.txt") and writes it there whole, as
// UTF-8. A cancelled dialog writes nothing and says nothing; a failed write is logged and told to
// the user, and leaves a file already there as it was.
QCoro::Task<Outcome> save(QPointer<QWidget> parent, std::shared_ptr<Dialogs> dialogs, QString text);

// Writes `text` as UTF-8 to `path`, replacing the file whole or not at all; the reason it could
// not, or nothing.
std::optional<QString> write(const QString& path, const QString& text);

} // namespace MemoryExport

} // namespace wobblefen
