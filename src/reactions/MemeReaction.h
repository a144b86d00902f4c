#pragma once

#include "memes/Meme.h"
#include "wire/MemeEmotion.h"

namespace wobblefen {

// The meme chosen for one chat reply.
struct MemeReaction {
    MemeEmotion emotion = MemeEmotion::amused;
    // 0 to 1, after the default and clamping of the model's answer.
    double confidence = 0;
    Meme meme;

    bool operator==(const MemeReaction&) const = default;
};

} // namespace wobblefen
