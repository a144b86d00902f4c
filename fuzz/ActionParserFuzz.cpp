// Feeds arbitrary reply text to the action parser. Besides crashes, hangs and sanitizer reports it
// aborts when a result breaks what the parser promises its callers.
#include "actions/ActionParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isTrimmed(const QString& text) {
    return text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const QString stripped = ActionParser::stripControlFences(text);
    check(isTrimmed(stripped));
    ActionParser::sanitizeForPreview(text);
    ActionParser::stripPartialFence(text);

    for (const auto& language :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("rurez-tools"))}) {
        if (const auto fence = ActionParser::trailingFence(text, language)) {
            check(0 <= fence->full.start && fence->full.start < fence->body.start);
            check(fence->body.start <= fence->body.end && fence->body.end < fence->full.end);
            check(fence->full.end <= text.size());
            check(text.at(fence->body.start) == u'\n');
        }
    }
    return 0;
}
