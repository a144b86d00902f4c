#include "platform/linux/SoundLibraries.h"

#include "core/RuntimeLibraries.h"

#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<PulseLibrary> openPulse() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_PULSE_SONAME)}});
    return libraries.make<PulseLibrary>([](PulseLibrary& api, const RuntimeLibraries& from) {
        return true WOBBLEFEN_PULSE_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
    });
}

std::unique_ptr<CanberraLibrary> openCanberra() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_CANBERRA_SONAME)}});
    return libraries.make<CanberraLibrary>([](CanberraLibrary& api, const RuntimeLibraries& from) {
        return true WOBBLEFEN_CANBERRA_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
    });
}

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
