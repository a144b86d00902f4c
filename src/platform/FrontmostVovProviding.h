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

    struct Sample {
        std::optional<FrontmostVov> vov;
        double idleSeconds = 0;
        // The window in front is one of this program's own.
        bool ours = false;
    };
    // Both at once, as the activity poll takes them; a desktop that can ask for both together does.
    virtual Sample sample() { return {frontmostVov(), idleSeconds()}; }
    // Sends the questions of the next sample() ahead of it, for a desktop that answers later: true
    // when that sample() then takes the answers as they were at this call, so that the caller can
    // let them arrive instead of waiting on them. A desktop that answers at once returns false.
    virtual bool requestSample() { return false; }
};

} // namespace wobblefen
