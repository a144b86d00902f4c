#include "ui/memory/ReferenceDetailsLine.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace wobblefen {

QString referenceDetailsLine(const JSONValue::Object& details) {
    struct Entry {
        QList<uint> order; // the key's code points, so keys beyond the BMP sort by value too
        const QString* key;
        const JSONValue* value;
    };
    std::vector<Entry> entries;
    entries.reserve(details.size());
    for (const auto& [key, value] : details)
        entries.push_back({key.normalized(QString::NormalizationForm_C).toUcs4(), &key, &value});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    QStringList parts;
    parts.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries)
        parts << *entry.key + QStringLiteral(": ") + entry.value->displayString();
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace wobblefen
