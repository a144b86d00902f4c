#pragma once

#include "core/JSONValue.h"

namespace wobblefen {

// The JSON schemas the librarian's answers must follow. Allowed values of categories, kinds and
// sources are stated in the prompts and checked when an answer is read, never in the schemas.
namespace LibrarianSchemas {

// Notes, observations, reference items and proposed sections, after a chat turn or a meeting.
const JSONValue::Object& extraction();
// The summary, highlights and unfinished intent of one day.
const JSONValue::Object& dailyCloseout();
// The summary, highlights and unresolved intent of a week.
const JSONValue::Object& weeklyRollup();
// The cleaned notes and the patterns they support.
const JSONValue::Object& cleanup();

// A schema text as an object; a text that is not a JSON object gives {"type": "object"}.
JSONValue::Object parse(const char* text);

} // namespace LibrarianSchemas
} // namespace wobblefen
