#pragma once

#include "core/JSONValue.h"

#include <QString>

namespace wobblefen {

// A reference item's details as one line: "key: value" for each entry, by key in code-point order
// of the keys' canonical composed form, joined by " · ". Empty for no details.
QString referenceDetailsLine(const JSONValue::Object& details);

} // namespace wobblefen
