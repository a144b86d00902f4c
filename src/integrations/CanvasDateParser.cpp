#include "integrations/CanvasDateParser.h"

#include "actions/ActionPayload.h"
#include "core/Json.h"

namespace wobblefen::CanvasDateParser {

std::optional<QDateTime> parse(const std::optional<QString>& text) {
    return ActionPayload::parseDate(text);
}

QString string(const QDateTime& date) {
    return isoDateText(date);
}

} // namespace wobblefen::CanvasDateParser
