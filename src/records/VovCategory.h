#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// Broad kinds of frontmost applications; the key of the daily per-category totals.
enum class VovCategory { entertainment, social, development, browsing, productivity, other };

template <> struct EnumNames<VovCategory> {
    static constexpr std::array names{
        std::pair{VovCategory::entertainment, "entertainment"}, std::pair{VovCategory::social, "social"},
        std::pair{VovCategory::development, "development"},     std::pair{VovCategory::browsing, "browsing"},
        std::pair{VovCategory::productivity, "productivity"},   std::pair{VovCategory::other, "other"},
    };
};

// Sorts an application by the first row of a fixed, ordered table of substrings that occurs in
// its lower-cased application id. Browsers are then sorted by words in the window title: a video,
// streaming or feed site counts as entertainment. The application's name is never consulted.
VovCategory classify(const QString& bundleIdentifier, const std::optional<QString>& windowTitle);

} // namespace wobblefen
