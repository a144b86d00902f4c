#include "memory/ReferenceSection.h"

#include "core/IDPrefix.h"

#include <QStringList>

#include <algorithm>

namespace wobblefen {

QString ReferenceSection::compactText() const {
    QList<ReferenceItem> ordered = items;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ReferenceItem& a, const ReferenceItem& b) {
        return a.updatedAt > b.updatedAt;
    });

    QStringList lines;
    lines.reserve(ordered.size() + 2);
    lines << QStringLiteral("# %1 (%2)").arg(meta.title, meta.path);
    lines << meta.summary;
    for (const ReferenceItem& item : ordered) {
        QString line =
            QStringLiteral("- [id:%1] %2: %3").arg(IDPrefix::shortId(item.id), item.title, item.summary);
        if (!item.details.empty()) {
            QStringList parts; // the map keeps its keys in ascending order
            for (const auto& [key, value] : item.details)
                parts << key + u'=' + value.displayString();
            line += QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + u']';
        }
        lines << line;
    }
    return lines.join(u'\n');
}

} // namespace wobblefen
