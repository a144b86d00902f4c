#include "platform/linux/SystemDesktop.h"

#include "platform/NullFrontmostVovProvider.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"
#include "platform/linux/X11PermissionService.h"
#include "platform/linux/X11ScreenGrabber.h"

namespace wobblefen {

SystemDesktop makeSystemDesktop() {
    std::shared_ptr<X11Ewmh> ewmh = X11Ewmh::fromApplication();
    if (!ewmh)
        return {std::make_shared<NullFrontmostVovProvider>(), nullptr,
                std::make_shared<NullPermissionProvider>()};
    auto provider = std::make_shared<X11FrontmostVovProvider>(ewmh, DesktopFileNames::fromEnvironment());
    return {provider, std::make_shared<X11ScreenGrabber>(ewmh, provider),
            std::make_shared<X11PermissionService>()};
}

} // namespace wobblefen
