#include "memes/ArchiveLibrary.h"

#include "core/RuntimeLibraries.h"

#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<ArchiveLibrary> openArchive() {
    static const RuntimeLibraries libraries({{QStringLiteral(WOBBLEFEN_ARCHIVE_SONAME)}});
    return libraries.make<ArchiveLibrary>([](ArchiveLibrary& api, const RuntimeLibraries& from) {
        return true WOBBLEFEN_ARCHIVE_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
    });
}

} // namespace

const ArchiveLibrary* ArchiveLibrary::load() {
    static const std::unique_ptr<ArchiveLibrary> api = openArchive();
    return api.get();
}

} // namespace wobblefen
