#pragma once

#include "platform/FrontmostVov.h"

#include <optional>

namespace wobblefen {

// Which application is in front and how long the user has been away from the keyboard and mouse.
// Called on the GUI thread; never fails.
class FrontmostVovProviding {
public:
    virtual ~FrontmostVovProviding() = default;

    // The application in front, or nothing (no window in front, or one that names no application).
    virtual std::optional<FrontmostVov> frontmostVov() = 0;
    // Seconds since the last input event of any kind; 0 when the desktop cannot tell.
    virtual double idleSeconds() = 0;
};

} // namespace wobblefen
