#pragma once

#include "memory/TOCEntry.h"

#include <QList>
#include <QString>

namespace wobblefen {

// The reference sections as the model sees them: one entry per confirmed section.
struct MemoryTableOfContents {
    QList<TOCEntry> entries;

    bool operator==(const MemoryTableOfContents&) const = default;

    // One line per entry, sorted by path: "- <path> — <title> (<n> items[, updated <date>]): <summary>".
    // Sections without items are left out unless `includeEmpty`.
    QString compactText(bool includeEmpty, bool includeTimestamps) const;
};

} // namespace wobblefen
