#pragma once

#include "platform/FrontmostVovProviding.h"

namespace wobblefen {

// Where the desktop cannot be asked (the offscreen platform): never an application, never idle.
class NullFrontmostVovProvider final : public FrontmostVovProviding {
public:
    std::optional<FrontmostVov> frontmostVov() override { return std::nullopt; }
    double idleSeconds() override { return 0; }
};

} // namespace wobblefen
