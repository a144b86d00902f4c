#pragma once

#include "core/JSONValue.h"

#include <QString>

namespace wobblefen {

// One call of a memory or app-data tool as the executor takes it: the tool's name and its
// decoded arguments.
struct MemoryToolCall {
    QString name;
    JSONValue::Object args;

    bool operator==(const MemoryToolCall&) const = default;
};

// The answer to one call: the plain text handed back to the model. Failures begin "error: ",
// policy refusals "refused: ", and both have `ok` false.
struct MemoryToolResult {
    QString name;
    bool ok = false;
    QString text;

    bool operator==(const MemoryToolResult&) const = default;
};

} // namespace wobblefen
