#pragma once

#include "llm/MemoryToolCall.h"

#include <QMap>
#include <QString>

namespace wobblefen {

// Memory writes already made for one chat request, by what they wrote, so that running the request
// again does not write them twice.
struct RetryJournal {
    QMap<QString, MemoryToolResult> results;
};

} // namespace wobblefen
