#pragma once

#include "core/SystemZone.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace wobblefen::SessionBoundary {

// The program-wide day key "yyyy-MM-dd": the local date of `time` in `zone`.
QString dayKey(const QDateTime& time, const QTimeZone& zone = systemZone());

} // namespace wobblefen::SessionBoundary
