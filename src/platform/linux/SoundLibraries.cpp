#include "platform/linux/SoundLibraries.h"

#include "core/RuntimeLibraries.h"

#include <memory>

namespace wobblefen {

namespace {

#define WOBBLEFEN_SOUND_RESOLVE(name)                                                                        \
    if (!libraries.resolve(api->name, #name))                                                                \
        return nullptr;

std::unique_ptr<PulseLibrary> openPulse() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_PULSE_SONAME)}});
    if (!libraries.isLoaded())
        return nullptr;
    auto api = std::make_unique<PulseLibrary>();
    WOBBLEFEN_PULSE_FUNCTIONS(WOBBLEFEN_SOUND_RESOLVE)
    return api;
}

std::unique_ptr<CanberraLibrary> openCanberra() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_CANBERRA_SONAME)}});
    if (!libraries.isLoaded())
        return nullptr;
    auto api = std::make_unique<CanberraLibrary>();
    WOBBLEFEN_CANBERRA_FUNCTIONS(WOBBLEFEN_SOUND_RESOLVE)
    return api;
}

#undef WOBBLEFEN_SOUND_RESOLVE

} // namespace

const PulseLibrary* PulseLibrary::load() {
    static const std::unique_ptr<PulseLibrary> api = openPulse();
    return api.get();
}

const CanberraLibrary* CanberraLibrary::load() {
    static const std::unique_ptr<CanberraLibrary> api = openCanberra();
    return api.get();
}

} // namespace wobblefen
