#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Canvas date texts: ISO 8601 internet date-times with a zone, such as due_at, start_at and end_at.
namespace wobblefen::CanvasDateParser {

// With or without fractional seconds, with "Z" or an offset; a bare date, a missing zone, a space
// for the "T" or empty text give nothing.
std::optional<QDateTime> parse(const std::optional<QString>& text);
// UTC, whole seconds, "Z": 2026-03-05T23:59:00Z.
QString string(const QDateTime& date);

} // namespace wobblefen::CanvasDateParser
