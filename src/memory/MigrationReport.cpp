#include "memory/MigrationReport.h"

#include <QStringList>

namespace wobblefen {

QString MigrationReport::summary() const {
    QStringList parts;
    if (memoryMigratedFromVersion) {
        parts << QStringLiteral("memory v%1 \u2192 v2 (%2 notes, %3 patterns preserved%4)")
                     .arg(QString::number(*memoryMigratedFromVersion), QString::number(notesPreserved),
                          QString::number(patternsPreserved),
                          memoryBackedUp ? QStringLiteral(", backup created") : QString());
    } else if (!legacyChatAdopted) {
        return QStringLiteral("no migration needed");
    }
    if (legacyChatAdopted)
        parts << QStringLiteral("pre-v2 chat adopted into an imported session");
    return parts.join(QStringLiteral("; "));
}

} // namespace wobblefen
