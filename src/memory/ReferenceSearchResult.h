#pragma once

#include "memory/ReferenceItem.h"

#include <QString>

namespace wobblefen {

// One hit of a reference search.
struct ReferenceSearchResult {
    ReferenceItem item;
    QString sectionTitle; // the item's path when no section has that path

    bool operator==(const ReferenceSearchResult&) const = default;
};

} // namespace wobblefen
