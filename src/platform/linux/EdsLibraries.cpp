#include "platform/linux/EdsLibraries.h"

#include "core/RuntimeLibraries.h"
#include "platform/linux/GlibTypes.h"

#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<EdsLibraries> open() {
    // The names come from the build, which reads them from the libraries it compiled against.
    static const RuntimeLibraries libraries({
        {QStringLiteral(WOBBLEFEN_ECAL_SONAME)},
        {QStringLiteral(WOBBLEFEN_EDATASERVER_SONAME)},
        {QStringLiteral(WOBBLEFEN_ICAL_GLIB_SONAME)},
        {QStringLiteral(WOBBLEFEN_GOBJECT_SONAME)},
    });
    std::unique_ptr<EdsLibraries> api =
        libraries.make<EdsLibraries>([](EdsLibraries& api, const RuntimeLibraries& from) {
            return true WOBBLEFEN_EDS_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
        });
    if (api)
        registerSharedGlibTypes();
    return api;
}

} // namespace

const EdsLibraries* EdsLibraries::load() {
    static const std::unique_ptr<EdsLibraries> api = open();
    return api.get();
}

} // namespace wobblefen
