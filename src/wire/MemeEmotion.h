#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// The emotion tags of a meme, as the app and the server name them in manifests and submissions;
// the order is the order every list shows them in.
enum class MemeEmotion {
    amused,
    celebrating,
    frustrated,
    confused,
    skeptical,
    offended,
    shocked,
    sympathetic,
    sad,
    smug,
    devoted,
};

template <> struct EnumNames<MemeEmotion> {
    static constexpr std::array names{
        std::pair{MemeEmotion::amused, "amused"},
        std::pair{MemeEmotion::celebrating, "celebrating"},
        std::pair{MemeEmotion::frustrated, "frustrated"},
        std::pair{MemeEmotion::confused, "confused"},
        std::pair{MemeEmotion::skeptical, "skeptical"},
        std::pair{MemeEmotion::offended, "offended"},
        std::pair{MemeEmotion::shocked, "shocked"},
        std::pair{MemeEmotion::sympathetic, "sympathetic"},
        std::pair{MemeEmotion::sad, "sad"},
        std::pair{MemeEmotion::smug, "smug"},
        std::pair{MemeEmotion::devoted, "devoted"},
    };
};

} // namespace wobblefen
