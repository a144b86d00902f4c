#include "memory/MemoryTableOfContents.h"

#include "core/Json.h"
#include "memory/ReferencePath.h"

#include <QStringList>

#include <algorithm>

namespace wobblefen {

QString MemoryTableOfContents::compactText(bool includeEmpty, bool includeTimestamps) const {
    QList<TOCEntry> kept;
    for (const TOCEntry& entry : entries) {
        if (includeEmpty || entry.itemCount >= 1)
            kept << entry;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const TOCEntry& a, const TOCEntry& b) {
        return ReferencePath::less(a.path, b.path);
    });
    if (kept.isEmpty())
        return QStringLiteral("(reference memory is empty)");

    QStringList lines;
    lines.reserve(kept.size());
    for (const TOCEntry& entry : kept) {
        QString time;
        if (includeTimestamps) {
            time = QStringLiteral(", updated ") +
                   (entry.lastUpdatedAt ? isoDateText(*entry.lastUpdatedAt) : QStringLiteral("\u2014"));
        }
        lines << QStringLiteral("- %1 \u2014 %2 (%3 items%4): %5")
                     .arg(entry.path, entry.title, QString::number(entry.itemCount), time, entry.summary);
    }
    return lines.join(u'\n');
}

} // namespace wobblefen
