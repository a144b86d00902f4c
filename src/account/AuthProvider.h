#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// The sign-in methods; the raw value is also the last path component of the method's endpoint.
enum class AuthProvider { apple, google };

template <> struct EnumNames<AuthProvider> {
    static constexpr std::array names{
        std::pair{AuthProvider::apple, "apple"},
        std::pair{AuthProvider::google, "google"},
    };
};

} // namespace wobblefen
