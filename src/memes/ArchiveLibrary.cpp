#include "memes/ArchiveLibrary.h"

#include "core/RuntimeLibraries.h"

#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<ArchiveLibrary> openArchive() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_ARCHIVE_SONAME)}});
    if (!libraries.isLoaded())
        return nullptr;
    auto api = std::make_unique<ArchiveLibrary>();
#define WOBBLEFEN_ARCHIVE_RESOLVE(name)                                                                      \
    if (!libraries.resolve(api->name, #name))                                                                \
        return nullptr;
    WOBBLEFEN_ARCHIVE_FUNCTIONS(WOBBLEFEN_ARCHIVE_RESOLVE)
#undef WOBBLEFEN_ARCHIVE_RESOLVE
    return api;
}

} // namespace

const ArchiveLibrary* ArchiveLibrary::load() {
    static const std::unique_ptr<ArchiveLibrary> api = openArchive();
    return api.get();
}

} // namespace wobblefen
