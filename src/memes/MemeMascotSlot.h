#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <utility>

namespace wobblefen {

// The looks of the mascot a meme can stand in for. A slot is stored as an extra tag ("default",
// "sleeping") beside a meme's emotion tags. `default` is a C++ keyword, hence the underscore.
enum class MemeMascotSlot { default_, sleeping };

template <> struct EnumNames<MemeMascotSlot> {
    static constexpr std::array names{
        std::pair{MemeMascotSlot::default_, "default"},
        std::pair{MemeMascotSlot::sleeping, "sleeping"},
    };
};

QString displayName(MemeMascotSlot slot);

} // namespace wobblefen
