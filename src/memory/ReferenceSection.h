#pragma once

#include "memory/ReferenceItem.h"
#include "memory/ReferenceSectionMeta.h"

#include <QList>
#include <QString>

namespace wobblefen {

// One section with its items, as the model reads it.
struct ReferenceSection {
    ReferenceSectionMeta meta;
    QList<ReferenceItem> items; // in the store's order

    bool operator==(const ReferenceSection&) const = default;

    // "# <title> (<path>)", the summary, then one line per item, newest first:
    // "- [id:<short id>] <title>: <summary>[ [key=value, ...]]".
    QString compactText() const;
};

} // namespace wobblefen
