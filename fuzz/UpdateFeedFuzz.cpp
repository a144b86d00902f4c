// Feeds arbitrary bytes to the update-feed reader. Aborts when a found release has no version, or
// when the version order is not an order (a release must compare equal to itself).
#include "account/UpdateFeed.h"
#include "core/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const std::optional<UpdateFeed::Release> newest = UpdateFeed::newest(text);
        if (newest) {
            if (newest->version.isEmpty() || newest->displayVersion.isEmpty())
                std::abort();
            if (UpdateFeed::compareVersions(newest->version, newest->version) != 0 ||
                UpdateFeed::compareVersions(newest->version, QStringLiteral("dev")) < 0)
                std::abort();
        }
    } catch (const DecodeError&) {
    }
    return 0;
}
