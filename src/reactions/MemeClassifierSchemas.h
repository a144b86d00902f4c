#pragma once

#include "core/JSONValue.h"

namespace wobblefen::MemeClassifierSchemas {

// The reply schema of the reaction classifier: one emotion tag (or "none"), a confidence and an
// optional reason. Built once from its JSON text; {"type":"object"} should that fail to decode.
const JSONValue::Object& reaction();

// Decodes a schema text; a text that is no JSON object gives {"type":"object"}.
JSONValue::Object parse(const QByteArray& text);

} // namespace wobblefen::MemeClassifierSchemas
