#pragma once

#include "records/CompanionPersona.h"

#include <QString>

namespace wobblefen {

// The texts that give the companion its character. Classic speaks with the main prompt's own voice
// block, so it has neither a voice paragraph nor a voice note.
namespace PersonaPrompts {

// Always part of the chat system prompt, whatever the persona.
QString crisisBlock();
// The companion description shared by every persona but classic.
QString sharedCore();
// The persona's voice paragraph; empty for classic.
QString voice(CompanionPersona persona);
// Appended to proactive prompts; begins with a blank line; empty for classic.
QString interventionVoiceNote(CompanionPersona persona);

} // namespace PersonaPrompts
} // namespace wobblefen
