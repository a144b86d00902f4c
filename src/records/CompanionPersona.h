#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <utility>

namespace wobblefen {

// The voice the companion speaks in. Its prompt paragraphs live with the persona prompts; these
// are the short texts of the persona cards and of the meme classifier.
enum class CompanionPersona {
    classic,
    deadpanRoommate,
    doomedCreature,
    judgmentalAnimal,
    allergicToSincerity,
    devotedPet,
};

template <> struct EnumNames<CompanionPersona> {
    static constexpr std::array names{
        std::pair{CompanionPersona::classic, "classic"},
        std::pair{CompanionPersona::deadpanRoommate, "deadpanRoommate"},
        std::pair{CompanionPersona::doomedCreature, "doomedCreature"},
        std::pair{CompanionPersona::judgmentalAnimal, "judgmentalAnimal"},
        std::pair{CompanionPersona::allergicToSincerity, "allergicToSincerity"},
        std::pair{CompanionPersona::devotedPet, "devotedPet"},
    };
};

QString displayName(CompanionPersona persona);
QString tagline(CompanionPersona persona);
// An example of the persona's register; shown unchanged, lower case included.
QString sampleLine(CompanionPersona persona);
// How the meme classifier is told the persona's usual register.
QString memeBaseline(CompanionPersona persona);

} // namespace wobblefen
