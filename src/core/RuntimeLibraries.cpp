#include "core/RuntimeLibraries.h"

#include <QLibrary>

namespace wobblefen {

RuntimeLibraries::RuntimeLibraries(const QList<Name>& names) {
    m_loaded = true;
    for (const Name& name : names) {
        auto library = name.majorVersion >= 0 ? std::make_unique<QLibrary>(name.fileName, name.majorVersion)
                                              : std::make_unique<QLibrary>(name.fileName);
        if (!library->load()) {
            m_loaded = false;
            break;
        }
        m_libraries.push_back(std::move(library));
    }
}

// QLibrary does not unload on destruction, so what was resolved stays valid.
RuntimeLibraries::~RuntimeLibraries() = default;

QFunctionPointer RuntimeLibraries::resolve(const char* symbol) const {
    if (!m_loaded)
        return nullptr;
    for (const auto& library : m_libraries) {
        if (const QFunctionPointer function = library->resolve(symbol))
            return function;
    }
    return nullptr;
}

} // namespace wobblefen
