#pragma once

#include "platform/FrontmostVovProviding.h"
#include "platform/ScreenGrabbing.h"

#include <memory>

namespace wobblefen {

// The desktop services of the running session: on X11 (the xcb platform) the X11 frontmost
// application provider and screen grabber, sharing one EWMH reader; elsewhere a provider that
// never sees an application, and no grabber.
struct SystemDesktop {
    std::shared_ptr<FrontmostVovProviding> frontmost;
    std::shared_ptr<ScreenGrabbing> grabber;
};

SystemDesktop makeSystemDesktop();

} // namespace wobblefen
