#pragma once

#include "core/JSONValue.h"

#include <QString>

namespace wobblefen {

// The reply format asked of a model.
struct LLMResponseFormat {
    enum class Kind { jsonSchema, text, jsonObject };

    Kind kind = Kind::text;
    // For jsonSchema: the schema's name and the JSON-schema object (sent as strict).
    QString name;
    JSONValue::Object schema;

    static LLMResponseFormat text() { return {}; }
    static LLMResponseFormat jsonObject() { return {Kind::jsonObject, {}, {}}; }
    static LLMResponseFormat jsonSchema(QString name, JSONValue::Object schema) {
        return {Kind::jsonSchema, std::move(name), std::move(schema)};
    }

    bool operator==(const LLMResponseFormat&) const = default;
};

} // namespace wobblefen
