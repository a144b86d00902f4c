#pragma once

#include "core/JSONValue.h"

#include <QString>

namespace wobblefen {

// One tool offered to the model; `parameters` is the JSON-schema object of its arguments.
struct LLMToolDefinition {
    QString name;
    QString description;
    JSONValue::Object parameters;

    bool operator==(const LLMToolDefinition&) const = default;
};

} // namespace wobblefen
