#pragma once

#include <QTimeZone>

namespace wobblefen {

// The desktop's time zone. Looking it up reads the zone files every time, and one poll asks for
// it many times over: the answer is kept for a second, so a changed zone shows within one (a
// change of the TZ variable at once).
QTimeZone systemZone();

} // namespace wobblefen
