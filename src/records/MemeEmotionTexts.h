#pragma once

#include "wire/MemeEmotion.h"

#include <QString>

namespace wobblefen {

// The label of the library editor.
QString displayName(MemeEmotion emotion);
// The one-line gloss the reaction classifier reads beside each tag.
QString classifierDescription(MemeEmotion emotion);

} // namespace wobblefen
