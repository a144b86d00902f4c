#include "integrations/CanvasDateParser.h"

#include "core/Json.h"
#include "core/Rfc3339.h"

namespace wobblefen::CanvasDateParser {

std::optional<QDateTime> parse(const std::optional<QString>& text) {
    return Rfc3339::parse(text);
}

QString string(const QDateTime& date) {
    return isoDateText(date);
}

} // namespace wobblefen::CanvasDateParser
