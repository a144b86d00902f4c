#pragma once

#include "meetings/AudioChunk.h"
#include "meetings/KeptFrame.h"

#include <variant>

namespace wobblefen {

// What the note taker's consumer takes from a meeting, in order: kept frames and finished chunks.
using PipelineEvent = std::variant<KeptFrame, AudioChunk>;

} // namespace wobblefen
