#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen::Rfc3339 {

// An RFC 3339 date-time ("2026-07-28T15:00:00Z", "2026-07-28T17:00:00.250+02:00"), in UTC; absent
// or empty text, a date alone, a time without a zone or anything around the date-time give
// nothing. Digits after the milliseconds are dropped.
std::optional<QDateTime> parse(const std::optional<QString>& text);

} // namespace wobblefen::Rfc3339
