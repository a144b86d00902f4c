#include "platform/linux/EdsLibraries.h"

#include <QLibrary>

#include <array>
#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<EdsLibraries> open() {
    // Leaked on purpose: the libraries stay loaded until the process ends. Their names come from
    // the build, which reads them from the libraries it compiled against.
    const std::array<QLibrary*, 4> libraries{
        new QLibrary(QStringLiteral(WOBBLEFEN_ECAL_SONAME)),
        new QLibrary(QStringLiteral(WOBBLEFEN_EDATASERVER_SONAME)),
        new QLibrary(QStringLiteral(WOBBLEFEN_ICAL_GLIB_SONAME)),
        new QLibrary(QStringLiteral(WOBBLEFEN_GOBJECT_SONAME)),
    };
    for (QLibrary* library : libraries) {
        if (!library->load())
            return nullptr;
    }
    const auto resolve = [&libraries](const char* name) -> QFunctionPointer {
        for (QLibrary* library : libraries) {
            if (const QFunctionPointer function = library->resolve(name))
                return function;
        }
        return nullptr;
    };
    auto api = std::make_unique<EdsLibraries>();
#define WOBBLEFEN_EDS_RESOLVE(name)                                                                          \
    api->name = reinterpret_cast<decltype(&::name)>(resolve(#name));                                         \
    if (!api->name)                                                                                          \
        return nullptr;
    WOBBLEFEN_EDS_FUNCTIONS(WOBBLEFEN_EDS_RESOLVE)
#undef WOBBLEFEN_EDS_RESOLVE
    return api;
}

} // namespace

const EdsLibraries* EdsLibraries::load() {
    static const std::unique_ptr<EdsLibraries> api = open();
    return api.get();
}

} // namespace wobblefen
