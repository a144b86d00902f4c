#pragma once

#include "platform/FrontmostVovProviding.h"
#include "platform/PermissionProviding.h"
#include "platform/ScreenGrabbing.h"

#include <memory>

namespace wobblefen {

// The desktop services of the running session: on X11 (the xcb platform) the X11 frontmost
// application provider and screen grabber, sharing one EWMH reader, and the permissions X11 grants;
// elsewhere a provider that never sees an application, no grabber and nothing granted.
struct SystemDesktop {
    std::shared_ptr<FrontmostVovProviding> frontmost;
    std::shared_ptr<ScreenGrabbing> grabber;
    std::shared_ptr<PermissionProviding> permissions;
};

SystemDesktop makeSystemDesktop();

} // namespace wobblefen
