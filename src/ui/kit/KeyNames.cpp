#include "ui/kit/KeyNames.h"

#include <cstring>

namespace wobblefen {

QString KeyNames::translate(const char* context, const char* sourceText, const char*, int) const {
    if (context && sourceText && std::strcmp(context, "QShortcut") == 0 &&
        std::strcmp(sourceText, "Meta") == 0)
        return QStringLiteral("Super");
    // Empty: not translated here, so the next translator or the source text is used.
    return {};
}

} // namespace wobblefen
