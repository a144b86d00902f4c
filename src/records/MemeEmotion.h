#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <utility>

namespace wobblefen {

// The emotion tags of a meme; the order is the order every list shows them in.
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

// The label of the library editor.
QString displayName(MemeEmotion emotion);
// The one-line gloss the reaction classifier reads beside each tag.
QString classifierDescription(MemeEmotion emotion);

} // namespace wobblefen
