#pragma once

#include <QFunctionPointer>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QLibrary;

// One step of RuntimeLibraries::make's list: sets the pointer named as the function; the list stops
// at the first function missing.
#define WOBBLEFEN_RUNTIME_RESOLVE(name) &&from.resolve(api.name, #name)

namespace wobblefen {

// A set of shared libraries opened at run time rather than linked, so a resting app maps none of
// them (nor what they pull in) until a feature first needs them. They stay loaded until the process
// ends; the object is meant to live in a function-local static.
class RuntimeLibraries {
public:
    struct Name {
        QString fileName;      // a bare name ("avutil") or a full SONAME ("libecal-2.0.so.2")
        int majorVersion = -1; // appended as ".so.N" when the name is bare
    };

    explicit RuntimeLibraries(const QList<Name>& names);
    ~RuntimeLibraries();
    RuntimeLibraries(const RuntimeLibraries&) = delete;
    RuntimeLibraries& operator=(const RuntimeLibraries&) = delete;

    // True when every library loaded.
    bool isLoaded() const { return m_loaded; }

    // The symbol from the first library that has it, or null.
    QFunctionPointer resolve(const char* symbol) const;

    // Sets `target` to the symbol; false when no library has it.
    template <class Function> bool resolve(Function*& target, const char* symbol) const {
        target = reinterpret_cast<Function*>(resolve(symbol));
        return target != nullptr;
    }

    // A new Api whose function pointers `resolveAll(api, *this)` sets, or null when a library or
    // one function is missing. With an X-macro listing the functions:
    //     libraries.make<Api>([](Api& api, const RuntimeLibraries& from) {
    //         return true WOBBLEFEN_API_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
    //     });
    template <class Api, class ResolveAll> std::unique_ptr<Api> make(ResolveAll resolveAll) const {
        if (!m_loaded)
            return nullptr;
        auto api = std::make_unique<Api>();
        if (!resolveAll(*api, *this))
            return nullptr;
        return api;
    }

private:
    std::vector<std::unique_ptr<QLibrary>> m_libraries;
    bool m_loaded = false;
};

} // namespace wobblefen
